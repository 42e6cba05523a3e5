#include "actions.hpp"

namespace tolvanex {

void dispatch_keys(App&, WindowContext&) {}

void perform(App&, std::size_t, WindowContext&) {}

}  // namespace tolvanex
