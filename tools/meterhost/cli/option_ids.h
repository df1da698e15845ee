#pragma once

namespace meterhost {

// Every option of meterhost, one number each: the runner's, the
// commissioning check's and the MQTT gateway's. The table in
// option_table.cpp gives each its name, value and help.
enum OptionId : int {
    // The line and the meters on it.
    o_simulate = 1, o_tcp, o_rtu, o_baud, o_parity, o_stopbits, o_slave, o_timeout, o_retries, o_registers,
    o_scan,
    // The device.
    o_plugin, o_config, o_data_id,
    // Polling.
    o_rounds, o_interval, o_write, o_state_dir,
    // Output.
    o_format, o_csv_separator, o_decimal_comma, o_csv_time, o_names, o_log, o_trace, o_summary, o_list_values,
    o_version, o_help,
    // Prometheus.
    o_metrics,
    // Where more options come from.
    o_options,
    // The commissioning check.
    o_check, o_export, o_expect_pt, o_expect_ct, o_record, o_by,
    // MQTT.
    o_mqtt, o_mqtt_topic, o_mqtt_discovery, o_mqtt_user, o_mqtt_password_file, o_mqtt_password, o_mqtt_cafile,
    o_mqtt_insecure, o_mqtt_writes, o_mqtt_writable, o_mqtt_remove, o_mqtt_per_entity,
};

} // namespace meterhost
