#include "probes/hypervisor.h"

#include "base/text_format.h"

namespace tarvo {

std::optional<std::string> hypervisorFromIdentity(std::string_view vendorAndProduct) {
  // Lower-case marks the hypervisors write into the virtual firmware, first match wins: Hyper-V
  // is "Microsoft Corporation Virtual Machine", while Microsoft's own Surface is not virtual.
  struct Mark {
    std::string_view mark;
    std::string_view name;
  };
  static constexpr Mark kMarks[] = {
      {"vmware", "VMware"},
      {"virtualbox", "VirtualBox"},
      {"innotek", "VirtualBox"},
      {"microsoft corporation virtual machine", "Hyper-V"},
      {"parallels", "Parallels"},
      {"kvm", "KVM"},
      {"qemu", "QEMU"},
      {"bochs", "Bochs"},
      {"xen", "Xen"},
      {"bhyve", "bhyve"},
      {"amazon ec2", "Amazon EC2"},
      {"google compute engine", "Google Compute Engine"},
      {"openstack", "OpenStack"},
      {"apple virtualization", "Apple Virtualization"},
  };
  const std::string lower = asciiLower(vendorAndProduct);
  for (const auto& m : kMarks)
    if (lower.contains(m.mark)) return std::string(m.name);
  return std::nullopt;
}

}  // namespace tarvo
