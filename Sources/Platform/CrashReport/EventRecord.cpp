// The JSON form of event records. The layout follows the crash-report service's
// event payload, so that a stored record can be sent as it stands.

#include "Platform/CrashReport/CrashReport.h"
#include "Platform/Unicode/UTF8.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace PN::CrashReport {
namespace {

using JSONWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void String(JSONWriter& w, const std::string& text)
{
    // JSON text must be UTF-8.
    const std::string clean = ValidUTF8(text);
    w.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
}

void Field(JSONWriter& w, const char* key, const std::string& text)
{
    w.Key(key);
    String(w, text);
}

// Writes a context value with the JSON type that matches the variant's alternative. The choice is
// made at compile time because each branch compiles only for its own type: Bool, for one, would
// not take a std::string.
void WriteValue(JSONWriter& w, const Value& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                w.Bool(v);
            else if constexpr (std::is_same_v<T, int64_t>)
                w.Int64(v);
            else if constexpr (std::is_same_v<T, double>)
                w.Double(v);
            else
                String(w, v);
        },
        value);
}

} // namespace

// Writes the members in a fixed order that matters elsewhere: PublishFatalSnapshot cuts this text
// at the timestamp and then at the message, and publishes nothing when the message comes first.
// Logger, release, environment and user are left out when empty; tags, contexts, breadcrumbs and
// attachments are written even when they hold nothing.
std::string EventToJSON(const Event& event)
{
    rapidjson::StringBuffer buffer;
    JSONWriter w(buffer);
    w.StartObject();
    Field(w, "event_id", event.id);
    Field(w, "timestamp", event.timestamp);
    Field(w, "platform", "native");
    Field(w, "level", event.level);
    if (!event.logger.empty())
        Field(w, "logger", event.logger);
    // The message is an object with its text under "formatted", and EventFromJSON looks for it
    // there. Keep this after the timestamp.
    w.Key("message");
    w.StartObject();
    Field(w, "formatted", event.message);
    w.EndObject();
    if (!event.release.empty())
        Field(w, "release", event.release);
    if (!event.environment.empty())
        Field(w, "environment", event.environment);
    if (!event.userId.empty()) {
        w.Key("user");
        w.StartObject();
        Field(w, "id", event.userId);
        w.EndObject();
    }
    w.Key("tags");
    w.StartObject();
    for (const auto& [key, value] : event.tags)
        Field(w, ValidUTF8(key).c_str(), value);
    w.EndObject();
    w.Key("contexts");
    w.StartObject();
    // Each context becomes a nested object under its name, so {"app": {"build": 7}} keeps 7 as a
    // JSON number rather than text.
    for (const auto& [name, object] : event.contexts) {
        String(w, name);
        w.StartObject();
        for (const auto& [key, value] : object) {
            String(w, key);
            WriteValue(w, value);
        }
        w.EndObject();
    }
    w.EndObject();
    // The list sits inside an object under "values", not directly under "breadcrumbs"; the reader
    // expects the same wrapping.
    w.Key("breadcrumbs");
    w.StartObject();
    w.Key("values");
    w.StartArray();
    for (const auto& crumb : event.breadcrumbs) {
        w.StartObject();
        Field(w, "timestamp", crumb.timestamp);
        Field(w, "type", crumb.type);
        Field(w, "level", crumb.level);
        if (!crumb.category.empty())
            Field(w, "category", crumb.category);
        Field(w, "message", crumb.message);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.Key("attachments");
    w.StartArray();
    for (const auto& path : event.attachments)
        String(w, path);
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Returns a string member, or an empty string when the member is missing or has another type. The
// object check comes first because FindMember may only be called on an object, and callers pass in
// values of unchecked type, such as "message", "user" or a breadcrumb.
std::string Text(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return {};
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString()
               ? std::string(it->value.GetString(), it->value.GetStringLength())
               : std::string();
}

} // namespace

// Reads what EventToJSON writes and is lenient about the rest: a member of the wrong type is
// skipped or left empty instead of failing the record. Text that does not parse, or is not an
// object, leaves the caller's event untouched. A record without an "event_id" also returns false,
// but by then the event has been overwritten.
bool EventFromJSON(const std::string& text, Event& event)
{
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject())
        return false;
    event = Event();
    event.id = Text(d, "event_id");
    event.timestamp = Text(d, "timestamp");
    event.level = Text(d, "level");
    event.logger = Text(d, "logger");
    if (d.HasMember("message"))
        event.message = Text(d["message"], "formatted");
    event.release = Text(d, "release");
    event.environment = Text(d, "environment");
    if (d.HasMember("user"))
        event.userId = Text(d["user"], "id");
    if (d.HasMember("tags") && d["tags"].IsObject())
        for (const auto& m : d["tags"].GetObject())
            if (m.value.IsString())
                event.tags[m.name.GetString()] = m.value.GetString();
    if (d.HasMember("contexts") && d["contexts"].IsObject())
        for (const auto& c : d["contexts"].GetObject()) {
            if (!c.value.IsObject())
                continue;
            Object& object = event.contexts[c.name.GetString()];
            // The order of the tests picks the type. IsNumber is also true for integers, so
            // IsInt64 must come before it: 7 returns as int64_t, 2.5 as double, and an integer too
            // large for int64_t as double. Nulls, arrays and nested objects are dropped, since a
            // context is flat.
            for (const auto& m : c.value.GetObject()) {
                if (m.value.IsBool())
                    object[m.name.GetString()] = m.value.GetBool();
                else if (m.value.IsInt64())
                    object[m.name.GetString()] = m.value.GetInt64();
                else if (m.value.IsNumber())
                    object[m.name.GetString()] = m.value.GetDouble();
                else if (m.value.IsString())
                    object[m.name.GetString()] = std::string(m.value.GetString());
            }
        }
    if (d.HasMember("breadcrumbs") && d["breadcrumbs"].IsObject() && d["breadcrumbs"].HasMember("values") &&
        d["breadcrumbs"]["values"].IsArray())
        for (const auto& b : d["breadcrumbs"]["values"].GetArray()) {
            // Each field is assigned, so one missing from the record ends up empty and does not
            // keep the struct's defaults "default" and "info".
            Breadcrumb crumb;
            crumb.timestamp = Text(b, "timestamp");
            crumb.type = Text(b, "type");
            crumb.level = Text(b, "level");
            crumb.category = Text(b, "category");
            crumb.message = Text(b, "message");
            event.breadcrumbs.push_back(std::move(crumb));
        }
    if (d.HasMember("attachments") && d["attachments"].IsArray())
        for (const auto& a : d["attachments"].GetArray())
            if (a.IsString())
                event.attachments.push_back(a.GetString());
    return !event.id.empty();
}

} // namespace PN::CrashReport
