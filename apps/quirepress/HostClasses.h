#pragma once
// The classes of the three host objects that component plug-ins call back,
// offered through the in-process component registry for the length of a
// run.

#include <cstdint>
#include <vector>

namespace quirepress {

class HostClassRegistration {
public:
    HostClassRegistration() = default;
    // Revokes whatever is registered.
    ~HostClassRegistration();
    HostClassRegistration(const HostClassRegistration&) = delete;
    HostClassRegistration& operator=(const HostClassRegistration&) = delete;

    // Registers the three classes; false (with none left registered) when
    // one cannot be, for instance because it is registered already.
    bool Register();
    void Revoke();

private:
    std::vector<uint32_t> cookies_;
};

}  // namespace quirepress
