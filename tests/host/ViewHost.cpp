// The interface IDs the view host asks for that the SDK's hosting sources do not define.

#include "host/ViewHost.h"

namespace Steinberg
{
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (IPlugViewContentScaleSupport)
} // namespace Steinberg
