/*
 * Finds a six-byte node by listing the link-layer interfaces, taking the first acceptable hardware
 * address and falling back to random bytes. NodeManager runs that search on demand and publishes
 * the first result under its lock; from then on its node does not change. A node supplied by a
 * caller takes another path, through parseMACString for text and ValidateNodeID for the value.
 */
#include "stdlib/modules/uuid/node.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "base/os_error.h"
#include "stdlib/modules/uuid/random.h"

namespace morvith::stdlib::modules::uuid {

std::expected<std::vector<Interface>, Error> SystemInterfaces() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(base::SyscallError("getifaddrs", errno));
  std::vector<Interface> out;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // The link-layer entry of each interface carries its hardware address.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(i->ifa_addr);
    Interface entry;
    entry.up = (i->ifa_flags & IFF_UP) != 0;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    // The reported length may exceed the array, so it is clamped before the copy; SelectMACAddress
    // later skips lengths other than 6.
    size_t n = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
    entry.address.assign(link->sll_addr, link->sll_addr + n);
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return out;
}

// Compares the first three bytes with the table, then tests bit 0x02 of the first byte: an address
// starting with 0x52 has that bit set and yields true.
bool isVirtualMAC(std::span<const uint8_t> address) {
  static constexpr uint8_t kPrefixes[][3] = {
      {0x00, 0x05, 0x69}, {0x00, 0x0C, 0x29}, {0x00, 0x50, 0x56}, {0x00, 0x1C, 0x14},
      {0x08, 0x00, 0x27}, {0x00, 0x15, 0x5D}, {0x00, 0x17, 0xFA}, {0x02, 0x00, 0x00},
  };
  if (address.size() != 6) return true;
  for (const auto& p : kPrefixes) {
    if (address[0] == p[0] && address[1] == p[1] && address[2] == p[2]) return true;
  }
  return (address[0] & 0x02) != 0;  // locally administered
}

std::expected<Node, Error> SelectMACAddress(const std::vector<Interface>& interfaces) {
  for (const Interface& i : interfaces) {
    // An entry for which isVirtualMAC returns true is passed over; list order decides among the
    // rest.
    if (!i.up || i.loopback || i.address.size() != 6 || isVirtualMAC(i.address)) continue;
    Node n;
    std::copy(i.address.begin(), i.address.end(), n.begin());
    return n;
  }
  return std::unexpected("no suitable MAC address found");
}

std::expected<Node, Error> GenerateRandomNode() {
  Node n;
  if (auto filled = FillRandom(n); !filled) {
    return std::unexpected("failed to generate random node: " + filled.error());
  }
  // Adapter addresses leave this bit clear, so a random node cannot equal one, nor can it be all
  // zeros.
  n[0] |= 0x01;
  return n;
}

std::expected<void, Error> ValidateNodeID(const Node& node) {
  bool zeros = true;
  bool ones = true;
  // Each flag survives only while all bytes seen so far agree, so one differing byte clears it.
  for (uint8_t b : node) {
    zeros = zeros && b == 0;
    ones = ones && b == 0xFF;
  }
  if (zeros) return std::unexpected("node identifier cannot be all zeros");
  if (ones) return std::unexpected("node identifier cannot be broadcast address (all ones)");
  return {};
}

std::expected<Node, Error> parseMACString(std::string_view text) {
  std::string kept;
  for (char c : text) {
    // The separators are ASCII, so no multi-byte character is split by dropping them.
    if (c != ':' && c != '-' && c != ' ') kept.push_back(c);
  }
  if (kept.size() != 12) {
    return std::unexpected("MAC address must be 12 hex characters, got " +
                           std::to_string(kept.size()));
  }
  Node n;
  for (size_t i = 0; i < 6; ++i) {
    // Positions in the error count within the kept digits: a bad third pair is reported at 4,
    // wherever it stood in the original text.
    int b = ParseHexPair(kept[2 * i], kept[2 * i + 1]);
    if (b < 0) {
      return std::unexpected("invalid hex at position " + std::to_string(2 * i) +
                             ": invalid hex characters at position " + std::to_string(2 * i));
    }
    n[i] = static_cast<uint8_t>(b);
  }
  return n;
}

std::expected<Node, Error> NodeManager::GetSystemMACAddress() {
  auto interfaces = lister_();
  if (!interfaces) {
    return std::unexpected("failed to get network interfaces: " + interfaces.error());
  }
  return SelectMACAddress(*interfaces);
}

std::expected<Node, Error> NodeManager::GetNodeID() {
  {
    std::shared_lock read(lock_);
    if (cached_) return node_;
  }
  // The search runs without the lock; the first node stored wins, so every caller, racing
  // ones included, gets the same node.
  auto node = GetSystemMACAddress();
  // A failed listing is not reported; a random node stands in. If that fails too, nothing is
  // cached and the next call searches again.
  if (!node) {
    node = GenerateRandomNode();
    if (!node) return std::unexpected("failed to generate node identifier: " + node.error());
  }
  std::unique_lock write(lock_);
  // Tested again because another thread may have stored its node since the shared lock was
  // released.
  if (!cached_) {
    node_ = *node;
    cached_ = true;
  }
  return node_;
}

NodeManager& ProcessNodeManager() {
  static NodeManager* manager = new NodeManager();  // never destroyed: tasks may outlive exit
  return *manager;
}

}  // namespace morvith::stdlib::modules::uuid
