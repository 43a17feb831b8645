// The Linux host's services on real files in a scratch folder, with the host
// files themselves at hand.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "host_services_fixture.h"
#include "platform/LinuxFileServices.h"

namespace queldar::platform {

class LinuxServicesTest : public HostServicesTest<makeLinuxFileServices> {
 protected:
  std::filesystem::path host(const std::string& relative) const { return root_ / relative; }

  void writeHost(const std::string& relative, std::string_view bytes) {
    std::filesystem::create_directories(host(relative).parent_path());
    std::ofstream(host(relative), std::ios::binary) << bytes;
  }
  static std::string readHost(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The temporary file a run makes, written and closed through the services.
  void makeTemporary(std::string_view bytes, const std::string& name = "QVD$$$$$.$$0") {
    auto handle = dos_->create(dosPath(name), 0);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(dos_->write(*handle, bytesOf(bytes)));
    ASSERT_TRUE(dos_->close(*handle));
  }
};

}  // namespace queldar::platform
