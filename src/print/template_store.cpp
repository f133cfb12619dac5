/*
 * Builds paths for templates under the application's Report folder, checks template titles before
 * they become file names, and decides whether a template file must be fetched. RefreshTemplate
 * uses TemplateNeedsDownload and, when needed, shows a download window for the transfer.
 */
#include "print/template_store.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "print/file_md5.h"
#include "print/template_download.h"

#include <QFileInfo>

namespace poshost::print {

std::string TemplateFolder(const std::string& fileId)
{
    // fileId arrives in the host code page and is converted to UTF-8 so the path matches the
    // file-system names.
    return platform::appFolder() + "/Report/" + platform::hostToUtf8(fileId);
}

std::string TemplateFile(const std::string& folder, const std::string& mbFile)
{
    return folder + "/" + platform::hostToUtf8(mbFile) + ".rmf";
}

bool IsTemplateName(const std::string& hostName)
{
    // No name, "." and ".." name the folder itself or the one above; dots elsewhere are part of a name.
    if (hostName.empty() || hostName == "." || hostName == ".." || hostName.find('\0') != std::string::npos)
        return false;
    // A backslash byte can be the second byte of a two-byte character: compare characters.
    const QString name = platform::fromHost(hostName);
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool TemplateNeedsDownload(const std::string& templateFile, const std::string& expectedMd5)
{
    std::string digest;
    GetFileMD5(templateFile, digest);
    // A missing file always needs a download, whatever the expected digest is.
    if (!QFileInfo(QString::fromStdString(templateFile)).isFile()) return true;
    // An existing file with no expected digest is kept as it is; otherwise any difference from the
    // file's digest forces a new download.
    return !expectedMd5.empty() && expectedMd5 != digest;
}

bool RefreshTemplate(const std::string& templateFile, const std::string& address, const std::string& expectedMd5)
{
    const QString file = QString::fromStdString(templateFile);
    if (TemplateNeedsDownload(templateFile, expectedMd5)) {
        try {
            // Download errors are logged, not passed on; success is judged only by the file
            // existing afterwards.
            TemplateDownloadWindow window;
            window.show();
            window.begin_downFile(platform::fromHost(address), file);
        } catch (const std::exception& e) {
            platform::logLine("template download", e.what());
        } catch (...) {
            platform::logLine("template download", "unknown error");
        }
    }
    // True also when a download failed but an older file is still there.
    return QFileInfo(file).isFile();
}

} // namespace poshost::print
