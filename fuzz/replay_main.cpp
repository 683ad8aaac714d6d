// Feeds every file of the given corpus folders (or single files) to the fuzz target's entry point
// once, in name order: the corpus replay of the test suite, which needs no fuzzing runtime. A
// target that finds a broken property aborts, and the sanitizers stop at their first report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& argument) {
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(argument)) {
    for (const auto& entry : std::filesystem::directory_iterator(argument)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
  } else {
    inputs.push_back(argument);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  size_t replayed = 0;
  for (int index = 1; index < argc; ++index) {
    if (!std::filesystem::exists(argv[index])) {
      std::fprintf(stderr, "%s: no such corpus folder or file\n", argv[index]);
      return 2;
    }
    for (const std::filesystem::path& input : InputsOf(argv[index])) {
      std::ifstream file(input, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
        return 2;
      }
      // As libFuzzer does, an empty input still comes with a valid pointer.
      static const uint8_t kNoBytes = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &kNoBytes : bytes.data(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs to replay: a corpus folder is empty\n");
    return 2;
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
