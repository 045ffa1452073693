#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The hypervisor that a machine's firmware identity (its system vendor and product, as the DMI
// tables give them) names: "VMware", "VirtualBox", "Hyper-V", "KVM", "QEMU", "Xen" and the
// like; nothing for the identity of a physical machine. Both probe sets use it, so a virtual
// machine reads the same on either.
std::optional<std::string> hypervisorFromIdentity(std::string_view vendorAndProduct);

}  // namespace tarvo
