/*
 * Registers a class factory for each id in kHostClassIds and keeps the cookies that identify the
 * registrations. Revoke gives them back newest first and empties the list, so the destructor may
 * call it again after a failed Register has already cleaned up.
 */
#include "HostClasses.h"

#include "package/PluginHostObjects.h"
#include "platform/Components.h"

namespace quirepress {

HostClassRegistration::~HostClassRegistration() { Revoke(); }

bool HostClassRegistration::Register() {
    for (const platform::Guid& classId : package::kHostClassIds) {
        platform::ComRef<platform::IClassFactory> factory = package::CreateHostClassFactory(classId);
        uint32_t cookie = 0;
        if (!factory || platform::Failed(platform::RegisterClassObject(classId, u"", factory.Get(), &cookie))) {
            Revoke();
            return false;
        }
        cookies_.push_back(cookie);
    }
    return true;
}

void HostClassRegistration::Revoke() {
    for (auto it = cookies_.rbegin(); it != cookies_.rend(); ++it) platform::RevokeClassObject(*it);
    cookies_.clear();
}

}  // namespace quirepress
