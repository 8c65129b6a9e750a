/*
 * Turns what a provider returned into text, without changing it or keeping any state. Instances
 * and object paths are built property by property and key by key, and each value goes through
 * value_text(), which quotes by CMPI type. A reference leads from there back to
 * object_path_text(), so its path is written first and then quoted and escaped as a whole.
 */
#include "standins/cimom_demo/mof_output.h"

#include <cstdio>

namespace cimom_demo {

std::string mof_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // char may be signed, so the cast keeps bytes from 0x80 up, such as UTF-8, from
            // looking negative and being escaped.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string value_text(const cmpi_test::Value& value)
{
    // Null is tested before the type, so a null array gives NULL and not {}.
    if (value.state & CMPI_nullValue)
        return "NULL";
    if (value.type & CMPI_ARRAY) {
        std::string out = "{";
        // out is longer than the opening brace once an element has been added, which decides the
        // comma: 2 and 6 give {2, 6}.
        for (const cmpi_test::Value& element : value.elements)
            out += (out.size() > 1 ? ", " : "") + value_text(element);
        return out + "}";
    }
    switch (value.type) {
    case CMPI_ref:
        return value.path ? mof_string(object_path_text(*value.path)) : "NULL";
    case CMPI_string:
    case CMPI_chars:
    case CMPI_dateTime:
        return mof_string(value.text);
    default:
        return value.text;
    }
}

std::string object_path_text(const cmpi_test::PathView& path)
{
    std::string out = path.name_space + ":" + path.class_name;
    char separator = '.';
    for (const cmpi_test::Property& key : path.keys) {
        out += separator;
        out += key.name + "=" + value_text(key.value);
        separator = ',';
    }
    return out;
}

std::string instance_text(const cmpi_test::InstanceView& instance)
{
    std::string out = "instance of " + instance.path.class_name + " {\n";
    for (const cmpi_test::Property& property : instance.properties)
        out += "    " + property.name + " = " + value_text(property.value) + ";\n";
    return out + "};\n";
}

std::string status_text(const CMPIStatus& status)
{
    std::string out = "CMPI status " + std::to_string(status.rc);
    if (status.msg && status.msg->hdl)
        out += std::string(": ") + static_cast<const char*>(status.msg->hdl);
    return out;
}

} // namespace cimom_demo
