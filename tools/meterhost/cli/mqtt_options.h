#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/meterhost/cli/register_ranges.h"

namespace meterhost {

// How meterhost reaches the broker and what it publishes there. The password
// is not kept here: it is read from its file or the environment when the
// gateway starts (read_mqtt_password), never from the command line.
struct MqttOptions {
    bool enabled = false;
    std::string host;
    int port = 0; // 0: 1883, or 8883 with TLS
    std::string topic; // empty: "mirnakpx48/<host name>/<line>", made by the runner
    bool discovery = false;
    std::string discovery_prefix = "homeassistant";
    std::string user;
    std::string password_file;
    std::string cafile;
    bool insecure = false;
    bool writes = false;
    std::vector<RegisterRange> writable;
    // --mqtt-remove: take everything this identity announced off the
    // broker, poll nothing.
    bool remove = false;
    // --mqtt-discovery-per-entity: one config per value, for Home Assistant
    // before 2024.11, instead of one per meter.
    bool per_entity = false;

    bool tls() const { return !cafile.empty(); }
    int effective_port() const { return port != 0 ? port : tls() ? 8883 : 1883; }
};

// One option of the MQTT gateway (an OptionId from o_mqtt to
// o_mqtt_per_entity) with its argument (null when none was given); false with
// a one-line reason. A reason never repeats a password.
bool parse_mqtt_option(int id, const char* arg, MqttOptions& options, std::string& error);
// The checks between options once all are read.
bool finish_mqtt_options(const MqttOptions& options, std::string& error);

// The password: the first line of --mqtt-password-file, else the environment
// variable MQTT_PASSWORD (taken only with a user name), else none (empty).
// False with a reason when the file cannot be read or holds no password.
// `notes` gets a line for a file every user can read and for a password that
// would cross the network unencrypted; no line holds the password. Once
// there is a password, the process is no longer dumpable (no core dump).
bool read_mqtt_password(const MqttOptions& options, std::string& password, std::string& error,
                        std::vector<std::string>& notes);

// An input file the gateway hands the client library by name (the CA file):
// a regular file, or a link to one. False with "the WHAT PATH is a FIFO, not
// a regular file"; never waits on the file. One that cannot be opened at all
// passes, for its reader to name why.
bool regular_input_file(const std::string& what, const std::string& path, std::string& error);

// "mirnakpx48/<host name>": the default identity without its line.
std::string default_mqtt_topic();

} // namespace meterhost
