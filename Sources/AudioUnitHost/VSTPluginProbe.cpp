#include "AudioUnitHost/VSTPluginScanner.h"

// What a probe child does: load one plug-in file and print what it offers as
// one line of JSON after a marker. The probe program links this file with the
// loaders alone, so that a probe does not load the whole editor first.

#include <cstring>
#include <iostream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AudioUnitHost/VST3ModuleSearch.h"
#include "AudioUnitHost/VSTEffectLoader.h"
#include "Platform/VST2/VST2ABI.h"
#include "Platform/VST3/Module.h"
#include "Utils/Logging.h"

namespace PN {

const char* const kProbeProgramName = "PeltraneProbe";
const char* const kVST3ScanMarker = "VST3EffectInfo json: ";
const char* const kVST2ScanMarker = "VST2EffectInfo json: ";

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string Text(const char* buffer, std::size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace

namespace {

// The marker and the records as a compact array, one object per record.
template <typename Record, typename WriteFields>
std::string ScanLine(const char* marker, const std::vector<Record>& records, WriteFields writeFields)
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (const Record& record : records) {
        writer.StartObject();
        writeFields(writer, record);
        writer.EndObject();
    }
    writer.EndArray();
    return marker + std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string VST3ScanLine(const std::vector<VST3EffectInfo>& records)
{
    return ScanLine(kVST3ScanMarker, records, [](JsonWriter& writer, const VST3EffectInfo& record) {
        WriteString(writer, "path", record.path);
        WriteString(writer, "vendor", record.vendor);
        WriteString(writer, "name", record.name);
        WriteString(writer, "id", record.id);
        WriteString(writer, "version", record.version);
        WriteString(writer, "categories", record.categories);
    });
}

std::string VST2ScanLine(const std::vector<VST2EffectInfo>& records)
{
    return ScanLine(kVST2ScanMarker, records, [](JsonWriter& writer, const VST2EffectInfo& record) {
        WriteString(writer, "path", record.path);
        WriteString(writer, "vendor", record.vendor);
        WriteString(writer, "name", record.name);
        writer.Key("id");
        writer.Int(record.id);
    });
}

void PrintVST3Effects(const std::string& path)
{
    const auto module = LoadVST3Module(path); // sets the host context too
    std::vector<VST3EffectInfo> records;
    for (const VST3::Hosting::ClassInfo& info : module->getFactory().classInfos())
        if (info.category() == "Audio Module Class")
            records.push_back({path, info.vendor(), info.name(), info.IDText(), info.version(), info.subCategories()});
    std::cout << VST3ScanLine(records) << '\n' << std::flush;
}

bool PrintVST2Effects(const std::string& path)
{
    std::vector<VST2EffectInfo> records;
    try {
        AEffect* effect = LoadVSTEffect(path, 0);
        auto dispatch = [effect](VstInt32 opcode, void* ptr) {
            return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
        };
        // Wider than the interface's 64 bytes: plug-ins that overrun it write here.
        char text[256] = {};
        const std::string vendor = dispatch(effGetVendorString, text) != 0 ? Text(text, sizeof text) : std::string();
        if (dispatch(effGetPlugCategory, nullptr) == kPlugCategShell) {
            while (const VstIntPtr id = dispatch(effShellGetNextPlugin, text))
                records.push_back({path, vendor, Text(text, sizeof text), static_cast<std::int32_t>(id)});
        } else {
            char name[256] = {};
            records.push_back({path, vendor,
                               dispatch(effGetEffectName, name) != 0 ? Text(name, sizeof name) : VSTFileStem(path), 0});
        }
        dispatch(effClose, nullptr);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "FindVSTShellMembers, PrintVST2Effects exception:\npath: " << path << "\n" << e.what();
        return false;
    }
    std::cout << VST2ScanLine(records) << '\n' << std::flush;
    return true;
}

bool PrintPluginInfo(const std::string& path)
{
    try {
        // A probe that printed nothing failed, whichever kind of file it was.
        if (IsVST3Path(path)) {
            PrintVST3Effects(path);
            return true;
        }
        return PrintVST2Effects(path);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "PrintPluginInfo: " << e;
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace PN
