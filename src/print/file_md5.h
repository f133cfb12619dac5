#pragma once
// MD5 digest of a template file, as the print request compares it with the digest the page sends.
#include <string>

namespace poshost::print {

// When `fileName` names an existing file, `digest` becomes the MD5 of its bytes as 32 upper-case
// hexadecimal digits. When no such file exists, `digest` is left exactly as passed. The file is read
// through one buffer of 6038 bytes. Throws std::runtime_error when the file exists but cannot be
// opened or read.
void GetFileMD5(const std::string& fileName, std::string& digest);

} // namespace poshost::print
