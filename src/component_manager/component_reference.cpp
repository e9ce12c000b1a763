#include "src/component_manager/component_reference.hpp"

#include <boost/throw_exception.hpp>

namespace torv::master::component_manager {

const zu::ustring& ComponentReference::descriptor() const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentHasNoLocation());
  return component_->descriptor();
}

ComponentMetaData ComponentReference::meta_data() const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentNotValid());
  return component_->meta_data();
}

bool ComponentReference::add_activity_if_not_obsolete() const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentNotValid());
  return component_->add_activity_if_not_obsolete();
}

void ComponentReference::release_activity() const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentNotValid());
  component_->release_activity();
}

void ComponentReference::call_when_obsolete(const call_when_obsolete_handler_type& handler) const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentNeverObsolete());
  component_->call_when_obsolete(handler);
}

void ComponentReference::call_when_obsolete_and_no_activity(
    const call_when_obsolete_handler_type& handler) const {
  if (!valid()) BOOST_THROW_EXCEPTION(ComponentNeverObsolete());
  component_->call_when_obsolete_and_no_activity(handler);
}

}  // namespace torv::master::component_manager
