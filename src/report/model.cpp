/*
 * Copying a band deep-copies its objects through Clone, and page size swaps width and height for
 * landscape except on continuous paper.
 */
#include "report/model.h"

namespace poshost::report {

Band::Band(const Band& other)
    : Type(other.Type), Name(other.Name), Top(other.Top), Height(other.Height), DataSet(other.DataSet),
      GroupCondition(other.GroupCondition), NewPageAfter(other.NewPageAfter)
{
    for (const auto& o : other.Objects) Objects.push_back(o->Clone());
}

Band& Band::operator=(const Band& other)
{
    // Copies first and then moves, so the objects are replaced only after the whole copy
    // succeeded.
    if (this != &other) {
        Band copy(other);
        *this = std::move(copy);
    }
    return *this;
}

double Page::Width() const
{
    return Orientation == PageOrientation::Landscape && !IsContinuous() ? PaperHeight : PaperWidth;
}

double Page::Height() const
{
    return Orientation == PageOrientation::Landscape && !IsContinuous() ? PaperWidth : PaperHeight;
}

} // namespace poshost::report
