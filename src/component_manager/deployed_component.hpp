#pragma once

#include <memory>

#include "src/component_manager/deploy_directory.hpp"

namespace torv::master::component_manager {

/// A live component that owns `directory`, and calls its handlers on `io`.
boost::shared_ptr<detail::DeployedComponent> make_deployed_component(
    boost::asio::io_context& io, std::unique_ptr<DeployDirectory> directory,
    const ComponentMetaData& metadata);

}  // namespace torv::master::component_manager
