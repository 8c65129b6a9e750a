// What a step of the store that failed tells its caller beside its own
// message: the stage it failed at, the error and the file concerned, so
// that a caller adding a hint of its own (the tools) need not open or
// examine anything a second time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace fwenv {

// The stages of loading the environment, in their order.
enum class Stage : std::uint8_t {
    configuration_unreadable, // the configuration file cannot be opened
    configuration_refused,    // it was read, and refused
    device_missing,           // a configured device cannot be examined
    device_unusable,          // a configured path holds no flash the port can use
    device_regular_file,      // a configured device is a regular file: an image, without --image
    lock,                     // the devices' lock could not be had
    copies,                   // the copies could not be read, or not be used for a change
};

struct Failure {
    Stage stage;
    int error;        // errno as the failure left it
    std::string path; // the configuration file, or the device, where there is one
};

// What an operation that prints or changes the environment returns: its
// result as the exported functions return it, 0 or -1, and where loading
// the environment failed when that is what made it -1.
struct OperationResult {
    int result = 0;
    std::optional<Failure> failure{};
    // Whether the load named what the flash holds where the configuration
    // says otherwise (copies.h): a listing is then no backup of the board.
    bool mismatched = false;
};

// What a step made, or the Failure that kept it from making it (after its
// message).
template <typename T>
class Loaded {
public:
    Loaded(T value) : state_(std::move(value)) {}
    Loaded(Failure failure) : state_(std::move(failure)) {}

    explicit operator bool() const { return std::holds_alternative<T>(state_); }
    T& operator*() { return std::get<T>(state_); }
    const T& operator*() const { return std::get<T>(state_); }
    T* operator->() { return &std::get<T>(state_); }
    const T* operator->() const { return &std::get<T>(state_); }
    // Only after a failure.
    const Failure& failure() const { return std::get<Failure>(state_); }

private:
    std::variant<T, Failure> state_;
};

} // namespace fwenv
