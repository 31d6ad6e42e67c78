#pragma once
// Members of the records' JSON objects, read without trusting their types: a
// member that is missing or of another type reads as absent.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// A whole number from 0 to 2^32 - 1.
std::optional<std::uint32_t> u32_member(const boost::json::object& o, std::string_view key);

// A whole number from 0 to 2^64 - 1: a JSON integer, never a float.
std::optional<std::uint64_t> u64_member(const boost::json::object& o, std::string_view key);

const boost::json::string* string_member(const boost::json::object& o, std::string_view key);
const boost::json::object* object_member(const boost::json::object& o, std::string_view key);
const boost::json::array* array_member(const boost::json::object& o, std::string_view key);

// True only for the JSON value true.
bool flag_member(const boost::json::object& o, std::string_view key);

std::optional<std::string> text_member(const boost::json::object& o, std::string_view key);

}  // namespace report
