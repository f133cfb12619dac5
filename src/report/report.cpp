#include "report/report.h"

#include "report/text_util.h"

namespace poshost::report {

namespace {
TRMHttpPictureLoader& httpLoader()
{
    static TRMHttpPictureLoader loader;
    return loader;
}
TRMDesignerHook& designerHook()
{
    static TRMDesignerHook hook;
    return hook;
}
} // namespace

void RMSetHttpPictureLoader(TRMHttpPictureLoader loader) { httpLoader() = std::move(loader); }
void RMSetDesignerHook(TRMDesignerHook hook) { designerHook() = std::move(hook); }

TRMReport::TRMReport() = default;
TRMReport::~TRMReport() = default;

void TRMReport::AddUserFunctionDesc(const std::string& name, const std::string& category,
                                    const std::string& description, const std::string& paramLetters)
{
    UserFunctionLibrary.AddFunctionDesc(name, category, description, paramLetters);
}

void TRMReport::AddDataset(TRMDataset* dataset)
{
    if (dataset) datasets_.push_back(dataset);
}

TRMDataset* TRMReport::FindDataset(const std::string& alias) const
{
    for (auto* d : datasets_)
        if (SameTextAscii(d->AliasName, alias)) return d;
    return nullptr;
}

void TRMReport::LoadFromFile(const std::string&) { throw TRMError("not implemented yet"); }
void TRMReport::SaveToFile(const std::string&) { throw TRMError("not implemented yet"); }
bool TRMReport::PrepareReport() { throw TRMError("not implemented yet"); }
void TRMReport::ShowReport(QWidget*) { throw TRMError("not implemented yet"); }
void TRMReport::DesignReport()
{
    if (!designerHook()) throw TRMError("report designer not available");
    designerHook()(*this);
}
bool TRMReport::PrintReport() { throw TRMError("not implemented yet"); }
void TRMReport::PrintPreparedReport(QPrinter&) { throw TRMError("not implemented yet"); }
void TRMReport::SavePreparedReport(const std::string&) { throw TRMError("not implemented yet"); }
void TRMReport::LoadPreparedReport(const std::string&) { throw TRMError("not implemented yet"); }
std::vector<std::string> TRMReport::ExportToJPEG(const std::string&, double, double)
{
    throw TRMError("not implemented yet");
}

} // namespace poshost::report
