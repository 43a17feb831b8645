// A host file descriptor that closes itself: the folders and files a service
// opens for one call are let go however the call ends.
#pragma once

#include <utility>

#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) hostCalls().close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace queldar::platform
