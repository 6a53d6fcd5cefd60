// Every test executable of this folder stops the Firebird server when its tests end, failed or not.

#include "support/FirebirdServer.h"

namespace
{

[[maybe_unused]] const bool registered = (vantrel::test::RegisterFirebirdServerEnvironment(), true);

} // namespace
