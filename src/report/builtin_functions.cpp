#include "report/expression.h"

namespace poshost::report {

std::shared_ptr<TRMCustomFunctionLibrary> RMBuiltinFunctionLibrary()
{
    static auto lib = std::make_shared<TRMCustomFunctionLibrary>();
    return lib;
}

} // namespace poshost::report
