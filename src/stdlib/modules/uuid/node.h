// The node identifier of time-based UUIDs: the hardware address of a usable network
// interface, or a random node, found once per process and cached; plus the checks and the
// MAC-address text reader of the node forms.
#pragma once

#include <expected>
#include <functional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "stdlib/modules/uuid/uuid_value.h"

namespace morvith::stdlib::modules::uuid {

// One entry of the platform's interface listing.
struct Interface {
  bool up = false;
  bool loopback = false;
  std::vector<uint8_t> address;  // the hardware address
};

// Interfaces in the platform's order, or an error text.
using InterfaceLister = std::function<std::expected<std::vector<Interface>, Error>()>;
std::expected<std::vector<Interface>, Error> SystemInterfaces();

// True for an address that must not serve as node: not 6 bytes, a virtual machine's prefix,
// or locally administered.
bool isVirtualMAC(std::span<const uint8_t> address);
// The first interface that is up, not loopback, with a 6-byte address that isVirtualMAC refuses.
std::expected<Node, Error> SelectMACAddress(const std::vector<Interface>& interfaces);

// Six random bytes with the multicast bit set, marking a node that is no hardware address.
std::expected<Node, Error> GenerateRandomNode();
// All zeros and all ones are refused; any other node passes.
std::expected<void, Error> ValidateNodeID(const Node& node);
// Twelve hexadecimal digits, with any ":", "-" and " " dropped first.
std::expected<Node, Error> parseMACString(std::string_view text);

class NodeManager {
 public:
  explicit NodeManager(InterfaceLister lister = SystemInterfaces) : lister_(std::move(lister)) {}

  // The process's node: found on first use, then the same for every caller.
  std::expected<Node, Error> GetNodeID();
  std::expected<Node, Error> GetSystemMACAddress();

 private:
  InterfaceLister lister_;
  std::shared_mutex lock_;
  Node node_{};
  bool cached_ = false;
};

// The process-wide node manager.
NodeManager& ProcessNodeManager();

}  // namespace morvith::stdlib::modules::uuid
