/*
 * Keeps the injected faults in order under one mutex, so tests and the service's threads can add,
 * clear and take them at the same time; take hands out a copy of the first match.
 */
#include "faults.hpp"

namespace cv::testsvc {

void Faults::add(Fault fault) {
  std::scoped_lock lock(mu_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  std::scoped_lock lock(mu_);
  faults_.clear();
}

std::optional<Fault> Faults::take(std::string_view method, std::string_view path,
                                  const FormPartLookup& form_part) {
  std::scoped_lock lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path || (it->method && *it->method != method)) continue;
    // A fault with a form part passes over a request when no lookup is given or when the part's
    // value differs.
    if (it->form_part && (!form_part || form_part(it->form_part->first) != it->form_part->second))
      continue;
    Fault out = *it;
    // A fault with times 1 goes on its first match, while kAlways stays; the iterator is not used
    // after erase, since the function returns.
    if (it->times != Fault::kAlways && --it->times <= 0) faults_.erase(it);
    return out;
  }
  return std::nullopt;
}

}  // namespace cv::testsvc
