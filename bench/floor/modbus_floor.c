/*
 * The floor for a round's cost: what a small program that only polls the
 * meter and prints its values spends, with libmodbus doing the Modbus side.
 * It connects over TCP, makes the device's seven reads of a round, turns the
 * words into 62 numbers and prints them as one compact JSON line under the
 * device's keys (read once at start from a file, one key a line: the first
 * column of `meterhost --list-values`). The numbers are formed with one
 * scale per value and printed with %.17g, as a JSON writer prints a double;
 * they stand for the work, not for the meter's rules.
 *
 * Usage: modbus_floor HOST PORT ROUNDS KEYS_FILE
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <modbus.h>

#define VALUES 62

/* The device's chain of reads: first register and count. */
static const int chain[7][2] = {{141, 2}, {0, 60}, {97, 6}, {119, 4}, {135, 6}, {356, 24}, {380, 4}};

static int read_keys(const char* path, char keys[VALUES][128])
{
    FILE* f = fopen(path, "r");
    if (f == NULL)
        return -1;
    char line[128];
    int n = 0;
    while (n < VALUES && fgets(line, sizeof line, f) != NULL) {
        line[strcspn(line, "\t\n")] = '\0';
        memcpy(keys[n++], line, sizeof line);
    }
    fclose(f);
    return n;
}

/* One round: the seven reads into `words` (106 in all); -1 when one fails. */
static int poll_round(modbus_t* ctx, uint16_t* words)
{
    int at = 0;
    for (int k = 0; k < 7; ++k) {
        if (modbus_read_registers(ctx, chain[k][0], chain[k][1], words + at) != chain[k][1])
            return -1;
        at += chain[k][1];
    }
    return at;
}

static void print_values(char keys[VALUES][128], const uint16_t* words, int count)
{
    static const double scale[4] = {1.0, 0.01, 0.1, 0.001};
    char line[8192];
    size_t used = 0;
    line[used++] = '{';
    for (int v = 0; v < VALUES; ++v) {
        /* Two words joined for the first 40 values (the counters), one word for the rest. */
        const int i = (v * 2) % count;
        const double raw = v < 40 ? (double)(((uint32_t)words[i] << 16) | words[i + 1]) : (double)words[i];
        used += (size_t)snprintf(line + used, sizeof line - used, "%s\"%s\":%.17g", v == 0 ? "" : ",", keys[v],
                                 raw * scale[v % 4]);
    }
    line[used++] = '}';
    line[used++] = '\n';
    fwrite(line, 1, used, stdout);
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: modbus_floor HOST PORT ROUNDS KEYS_FILE\n");
        return 2;
    }
    static char keys[VALUES][128];
    if (read_keys(argv[4], keys) != VALUES) {
        fprintf(stderr, "modbus_floor: %s does not hold %d keys\n", argv[4], VALUES);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp(argv[1], atoi(argv[2]));
    if (ctx == NULL || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_floor: cannot connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    const long rounds = atol(argv[3]);
    uint16_t words[106];
    for (long r = 0; r < rounds; ++r) {
        const int count = poll_round(ctx, words);
        if (count < 0) {
            fprintf(stderr, "modbus_floor: round %ld failed: %s\n", r + 1, modbus_strerror(errno));
            return 1;
        }
        print_values(keys, words, count);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
