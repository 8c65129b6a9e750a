#pragma once
// How the demo prints what a provider returned: object paths in the
// namespace:Class.Key="value",... form, instances as MOF instance blocks,
// and a CMPI status as its code and message.

#include <string>
#include <string_view>

#include "provider/cmpi/cmpift.h"
#include "standins/cmpi_broker/test_broker.h"

namespace cimom_demo {

// A MOF string literal: the text in double quotes, with backslash escapes
// for quotes, backslashes and control characters.
std::string mof_string(std::string_view text);

// A value as MOF writes it: strings and datetimes quoted, numbers and
// booleans bare, a reference as its path in quotes, an array as
// {element, ...}, a null value as NULL.
std::string value_text(const cmpi_test::Value& value);

// namespace:Class.Key1="v1",Key2=2 (keys in the order the provider added them).
std::string object_path_text(const cmpi_test::PathView& path);

// instance of Class { Name = value; ... }; one property per line.
std::string instance_text(const cmpi_test::InstanceView& instance);

// "CMPI status <rc>", then ": <message>" when the status carries one.
std::string status_text(const CMPIStatus& status);

} // namespace cimom_demo
