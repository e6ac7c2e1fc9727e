// Entry point of both executables; each links one adapter, which provides
// createPlatform().
#include <string_view>
#include <vector>

#include "accessibility/create_platform.h"
#include "app/process.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv, argv + argc);
  if (auto status = addressbridge::runPlatformHelper(arguments)) return *status;
  addressbridge::runProcess(addressbridge::createPlatform(), arguments);
}
