// Helpers shared by the sample tests: exact-size file copies (so that the
// sanitizer build sees a read one byte past a file) and the console as text.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_engine.h"

namespace samples_test {

// A heap block of exactly the file's size.
struct ExactBytes {
    explicit ExactBytes(const std::vector<uint8_t> &bytes)
        : size(static_cast<int32_t>(bytes.size())),
          data(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    int32_t size;
    std::unique_ptr<uint8_t[]> data;
};

// Every console line; errors as "error<level>: text", dev prints as "dev: text".
inline std::vector<std::string> Console(const fake::Engine &engine) {
    std::vector<std::string> out;
    for (const auto &line : engine.console) {
        switch (line.channel) {
            case fake::Channel::Print:
                out.push_back(line.text);
                break;
            case fake::Channel::DevPrint:
                out.push_back("dev: " + line.text);
                break;
            case fake::Channel::Error:
                out.push_back("error" + std::to_string(line.level) + ": " + line.text);
                break;
        }
    }
    return out;
}

// n signed 16-bit values 0, 1, 2, ...: a cache value then names its source index.
inline std::vector<int16_t> Ramp16(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    return v;
}

}  // namespace samples_test
