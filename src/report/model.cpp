#include "report/model.h"

namespace poshost::report {

TRMBand::TRMBand(const TRMBand& other)
    : Type(other.Type), Name(other.Name), Top(other.Top), Height(other.Height), DataSet(other.DataSet),
      GroupCondition(other.GroupCondition), NewPageAfter(other.NewPageAfter)
{
    for (const auto& o : other.Objects) Objects.push_back(o->Clone());
}

TRMBand& TRMBand::operator=(const TRMBand& other)
{
    if (this != &other) {
        TRMBand copy(other);
        *this = std::move(copy);
    }
    return *this;
}

double TRMPage::Width() const
{
    return Orientation == TRMOrientation::Landscape && !IsContinuous() ? PaperHeight : PaperWidth;
}

double TRMPage::Height() const
{
    return Orientation == TRMOrientation::Landscape && !IsContinuous() ? PaperWidth : PaperHeight;
}

} // namespace poshost::report
