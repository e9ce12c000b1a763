#include "foundation/logging/logger.hpp"

#include <algorithm>

#include "foundation/logging/core.hpp"

namespace torv::logging {

void logger::set_attribute(const std::string& name, const std::string& value) {
  auto changed = std::make_shared<attribute_list>(attributes());
  const auto known = std::find_if(changed->begin(), changed->end(),
                                  [&](const auto& attribute) { return attribute.first == name; });
  if (known == changed->end()) {
    changed->emplace_back(name, value);
  } else {
    known->second = value;
  }
  attributes_ = std::move(changed);
}

const attribute_list& logger::attributes() const {
  static const attribute_list none;
  return attributes_ ? *attributes_ : none;
}

record::record(const logger& source, severity_level severity)
    : source_(source), severity_(severity) {}

record::~record() {
  try {
    detail::push({std::chrono::system_clock::now(), severity_, text_.str(), source_.attributes()});
  } catch (const std::exception&) {
    // A record that is lost must not take down the work it describes.
  }
}

std::ostream& operator<<(std::ostream& out, const code_and_message& error) {
  return out << ", code = " << error.code.value() << ", message = " << error.code.message();
}

}  // namespace torv::logging
