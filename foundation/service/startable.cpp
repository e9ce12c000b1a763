#include "foundation/service/startable.hpp"

#include <ostream>

#include <boost/make_shared.hpp>

namespace torv::service {

startable::startable(std::string name) : name_(std::move(name)) {}

startable::startable(std::string name, const logging::logger& logger)
    : name_(std::move(name)), logger_(boost::make_shared<logging::logger>(logger)) {
  logger_->set_attribute("service", name_);
}

std::ostream& startable::write(std::ostream& out) const { return out << name_; }

}  // namespace torv::service
