#include "hid/virtual_board_descriptor.h"

#include <cstdlib>
#include <map>

#include "hid/board_text.h"
#include "hid/hid_backend.h"
#include "platform/folders.h"

namespace velt::boardio::hid {
namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> ReadLines(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // First occurrence wins, like every other settings text of ours.
        fields.emplace(std::string(Trim(line.substr(0, equals))),
                       std::string(Trim(line.substr(equals + 1))));
    }
    return fields;
}

// Decimal, or hexadecimal with "0x"; the whole text must be the number.
std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint32_t maximum) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10 || digits[0] == '+' || digits[0] == '-') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || value > maximum) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A plain name of a file in the folder: nothing that could reach outside it.
bool IsUsableSocketName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

class FieldReader {
public:
    FieldReader(std::map<std::string, std::string> fields, std::string* problem)
        : fields_(std::move(fields)), problem_(problem) {}

    const std::string* Text(const std::string& key) {
        const auto found = fields_.find(key);
        if (found == fields_.end()) {
            Fail("missing " + key);
            return nullptr;
        }
        return &found->second;
    }

    bool Number(const std::string& key, std::uint32_t maximum, std::uint32_t* out) {
        const std::string* text = Text(key);
        if (text == nullptr) {
            return false;
        }
        const auto value = ParseNumber(*text, maximum);
        if (!value) {
            return Fail("unusable " + key + " '" + *text + "'");
        }
        *out = *value;
        return true;
    }

    bool Fail(const std::string& why) {
        if (problem_ != nullptr && problem_->empty()) {
            *problem_ = why;
        }
        return false;
    }

private:
    std::map<std::string, std::string> fields_;
    std::string* problem_;
};

bool ReadPipe(FieldReader& reader, int pipe, VirtualBoardDescriptor* board) {
    const std::string prefix = "pipe" + std::to_string(pipe);
    const std::string* socket = reader.Text(prefix);
    if (socket == nullptr) {
        return false;
    }
    if (!IsUsableSocketName(*socket)) {
        return reader.Fail("unusable " + prefix + " '" + *socket + "'");
    }
    board->pipe_socket[pipe] = *socket;
    const auto max = static_cast<std::uint32_t>(kMaxReportLength);
    return reader.Number(prefix + "_input_length", max, &board->input_length[pipe]) &&
           reader.Number(prefix + "_output_length", max, &board->output_length[pipe]);
}

}  // namespace

std::optional<VirtualBoardDescriptor> ParseVirtualBoardDescriptor(std::string_view text,
                                                                  std::string* problem) {
    FieldReader reader(ReadLines(text), problem);
    VirtualBoardDescriptor board;
    std::uint32_t vendor = 0, product = 0, version = 0;
    if (!reader.Number("vendor_id", 0xFFFF, &vendor) ||
        !reader.Number("product_id", 0xFFFF, &product) ||
        !reader.Number("version", 0xFFFF, &version)) {
        return std::nullopt;
    }
    board.vendor_id = static_cast<std::uint16_t>(vendor);
    board.product_id = static_cast<std::uint16_t>(product);
    board.version = static_cast<std::uint16_t>(version);
    const std::string* serial = reader.Text("serial");
    if (serial == nullptr || !ReadPipe(reader, 0, &board) || !ReadPipe(reader, 1, &board)) {
        return std::nullopt;
    }
    board.serial = SerialFromUtf8(*serial);
    return board;
}

std::string VirtualBoardFolder() {
    const char* configured = std::getenv("VELT_CDU_VBOARD_DIR");
    if (configured != nullptr && configured[0] != '\0') {
        return configured;
    }
    const platform::FolderResult runtime = platform::RuntimeFolder();
    if (!runtime.ok()) {
        LogBoardProblem("no virtual board folder: " + runtime.error);
        return {};
    }
    return runtime.path + "/vboards";
}

}  // namespace velt::boardio::hid
