// Fuzz target over the forwarder's reading of callers' bytes: requests one after another, handed to the
// reader in pieces whose size the first input byte chooses, under a small size limit.
#include "host/commands/forwarder_http.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t step = size_t(data[0] % 16) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr size_t kLimit = 256;
    poshost::host::CallerRequestReader reader(kLimit);
    size_t taken = 0;
    for (size_t at = 0; at < bytes.size(); at += step) {
        reader.append(bytes.substr(at, step));
        auto status = reader.read();
        while (status == poshost::host::CallerRequestReader::Status::Complete) {
            const poshost::host::CallerRequest request = reader.take();
            if (request.body.size() > kLimit) __builtin_trap();
            taken += request.method.size() + request.target.size() + request.body.size();
            if (taken > bytes.size()) __builtin_trap();
            status = reader.read();
        }
        reader.takeContinue();
        if (status != poshost::host::CallerRequestReader::Status::NeedMore) break;
    }
    return 0;
}
