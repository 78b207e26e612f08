#include "core/MessageArguments.h"

namespace core {

// Until the message sink keeps argument slots, no text can be held.
int32_t PutMessageArgument(const String& /*text*/, int32_t /*state*/) { return -1; }

}  // namespace core
