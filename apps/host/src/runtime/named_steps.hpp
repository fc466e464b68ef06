// An executor that names the steps it runs for the stall watch: every handler it executes (a
// coroutine's resumption among them) runs as one job named as given. A coroutine spawned on
// it, and whatever it spawns or waits for on its own executor, is named so in a warning.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "orvane/base/stall_watch.hpp"

namespace orvane::runtime {

template <class Executor>
class NamedSteps {
 public:
  NamedSteps(Executor inner, std::shared_ptr<const std::string> name) noexcept
      : inner_(std::move(inner)), name_(std::move(name)) {}
  NamedSteps(Executor inner, std::string name)
      : NamedSteps(std::move(inner), std::make_shared<const std::string>(std::move(name))) {}

  template <class Property>
  typename std::enable_if<boost::asio::can_query<const Executor&, Property>::value,
                          typename boost::asio::query_result<const Executor&, Property>::type>::type
  query(const Property& p) const
      noexcept(boost::asio::is_nothrow_query<const Executor&, Property>::value) {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
  typename std::enable_if<
      boost::asio::can_require<const Executor&, Property>::value,
      NamedSteps<typename std::decay<
          typename boost::asio::require_result<const Executor&, Property>::type>::type>>::type
  require(const Property& p) const
      noexcept(boost::asio::is_nothrow_require<const Executor&, Property>::value) {
    return {boost::asio::require(inner_, p), name_};
  }

  template <class Property>
  typename std::enable_if<
      boost::asio::can_prefer<const Executor&, Property>::value,
      NamedSteps<typename std::decay<
          typename boost::asio::prefer_result<const Executor&, Property>::type>::type>>::type
  prefer(const Property& p) const
      noexcept(boost::asio::is_nothrow_prefer<const Executor&, Property>::value) {
    return {boost::asio::prefer(inner_, p), name_};
  }

  template <class Function>
  void execute(Function&& f) const {
    if (!base::stall::enabled()) {
      boost::asio::execution::execute(inner_, std::forward<Function>(f));
      return;
    }
    boost::asio::execution::execute(
        inner_, Step<typename std::decay<Function>::type>{name_, std::forward<Function>(f)});
  }

  const Executor& inner() const noexcept { return inner_; }
  const std::string& name() const noexcept { return *name_; }

  friend bool operator==(const NamedSteps& a, const NamedSteps& b) noexcept {
    return a.inner_ == b.inner_ && a.name_ == b.name_;
  }
  friend bool operator!=(const NamedSteps& a, const NamedSteps& b) noexcept { return !(a == b); }

 private:
  template <class>
  friend class NamedSteps;

  template <class Function>
  struct Step {
    std::shared_ptr<const std::string> name;
    Function f;
    void operator()() {
      base::stall::JobScope scope(*name);
      f();
    }
  };

  Executor inner_;
  std::shared_ptr<const std::string> name_;
};

}  // namespace orvane::runtime
