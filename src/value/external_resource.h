// ExternalResource: a host object (database handle, interpreter task, ...) that scripts only
// pass around. Its type name is its resource type.
#pragma once

#include <memory>
#include <string>

#include "value/value.h"

namespace morvith::value {

class ExternalResource final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kExternalResource;
  ExternalResource(std::string resourceType, std::shared_ptr<void> host)
      : Object(kKind), resourceType_(std::move(resourceType)), host_(std::move(host)) {}

  const std::string& ResourceType() const noexcept { return resourceType_; }
  const std::shared_ptr<void>& Host() const noexcept { return host_; }
  // The host object as T; the caller checks ResourceType() first.
  template <class T>
  T* HostAs() const noexcept {
    return static_cast<T*>(host_.get());
  }

  std::string_view Type() const override { return resourceType_; }
  void InspectTo(std::string& out) const override {
    out += '[';
    out += resourceType_;
    out += ']';
  }

 private:
  std::string resourceType_;
  std::shared_ptr<void> host_;
};

}  // namespace morvith::value
