/* The least a C program does to find a controller's line and unit with
 * libmodbus, making the tries zarvo-ctl scan makes with the same waits: unit
 * by unit, the rates 9600, 19200, 38400, 57600, 115200, 4800, 2400 and 1200,
 * each with parity E, N and O, 8 data bits, 1 stop bit. The device stays open
 * (a descriptor of its own holds it while each rate's context is opened);
 * each try waits for the first byte of an answer as long as its request takes
 * on the line plus the turnaround, and the rest with a byte timeout of 20 ms
 * plus 3.5 characters. Where a try was answered the line must be silent for
 * the longest full timeout of the tries whose answer could still come, and
 * the try is made again with its full timeout; its answer there is printed
 * as "BAUD PARITY UNIT". After the last try it listens one
 * full timeout for a late answer, and prints "nothing" when nothing answered. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const int kBauds[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
static const char kParities[] = "ENO";

/* The last tries' requests and full timeouts: no full timeout spans more. */
enum { kRecent = 256 };
static long long recent_sent[kRecent];
static long long recent_full[kRecent];
static int recent_count;

static long long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int character_bits(char parity)
{
    return 1 + 8 + (parity == 'N' ? 0 : 1) + 1;
}

/* The longest request and reply the link makes, with their silences, as the
 * link reckons its least timeout; the full timeout is the default 500 ms or
 * that plus the turnaround where longer. */
static long long full_us(int baud, char parity, long turnaround_ms)
{
    const long long halves = 2LL * (33 + 29) + 2 * 7;
    const long long bits = halves * character_bits(parity);
    const long long least_ms = (bits * 1000 + 2LL * baud - 1) / (2LL * baud);
    const long long ms = least_ms + turnaround_ms > 500 ? least_ms + turnaround_ms : 500;
    return ms * 1000;
}

/* Whether a byte arrives within the time. */
static int readable_within(int fd, long long us)
{
    if (us < 0)
        us = 0;
    struct pollfd p = {fd, POLLIN, 0};
    const struct timespec t = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    int rc;
    do
        rc = ppoll(&p, 1, &t, NULL);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

/* Until the line has been silent for quiet_us. */
static void wait_quiet(int fd, long long quiet_us)
{
    long long last = now_us();
    for (;;) {
        const long long left = last + quiet_us - now_us();
        if (left <= 0)
            return;
        if (readable_within(fd, left)) {
            char drop[256];
            if (read(fd, drop, sizeof drop) > 0)
                last = now_us();
        }
    }
}

/* One try: 1 when answered (the clock, or a controller's exception). */
static int try_once(modbus_t *context, int baud, char parity, int unit, long long wait_us,
                    int *heard, long long *sent_at)
{
    const int fd = modbus_get_socket(context);
    const uint8_t request[] = {(uint8_t)unit, 0x03, 0x0b, 0xb8, 0x00, 0x0c};
    modbus_set_slave(context, unit);
    const long long sent = now_us();
    *sent_at = sent;
    if (modbus_send_raw_request(context, request, sizeof request) < 0)
        return -1;
    *heard = 0;
    if (!readable_within(fd, sent + wait_us - now_us()))
        return 0;
    *heard = 1;
    const long long gap_us = 20000 + (7LL * character_bits(parity) * 1000000 / 2 + baud - 1) / baud;
    modbus_set_byte_timeout(context, 0, (uint32_t)gap_us);
    modbus_set_response_timeout(context, 0, (uint32_t)gap_us);
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    const int got = modbus_receive_confirmation(context, reply);
    if (got == 3 + 24 + 2 && reply[0] == unit && reply[1] == 0x03 && reply[2] == 24)
        return 1;
    return got == 5 && reply[0] == unit && reply[1] == 0x83 ? 1 : 0;
}

int main(int argc, char *argv[])
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s DEVICE FIRST-UNIT LAST-UNIT TURNAROUND-MS\n", argv[0]);
        return 2;
    }
    const char *device = argv[1];
    const int first = atoi(argv[2]);
    const int last = atoi(argv[3]);
    const long turnaround_ms = atol(argv[4]);
    const int hold = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold < 0) {
        fprintf(stderr, "scan-plain: %s: %s\n", device, strerror(errno));
        return 1;
    }
    modbus_t *context = NULL;
    int open_baud = 0;
    char open_parity = 0;
    long long listen_until = 0;
    for (int unit = first; unit <= last; ++unit) {
        for (size_t b = 0; b < sizeof kBauds / sizeof kBauds[0]; ++b) {
            for (const char *p = kParities; *p; ++p) {
                const int baud = kBauds[b];
                const char parity = *p;
                if (baud != open_baud || parity != open_parity) {
                    if (context) {
                        modbus_close(context);
                        modbus_free(context);
                    }
                    context = modbus_new_rtu(device, baud, parity, 8, 1);
                    if (!context || modbus_connect(context) < 0) {
                        fprintf(stderr, "scan-plain: cannot open %s: %s\n", device,
                                modbus_strerror(errno));
                        return 1;
                    }
                    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
                    open_baud = baud;
                    open_parity = parity;
                }
                const long long request_us =
                    (8LL * character_bits(parity) * 1000000 + baud - 1) / baud;
                const long long full = full_us(baud, parity, turnaround_ms);
                int heard = 0;
                long long sent = 0;
                if (try_once(context, baud, parity, unit, request_us + turnaround_ms * 1000, &heard,
                             &sent) < 0)
                    return 1;
                listen_until = sent + full;
                recent_sent[recent_count % kRecent] = sent;
                recent_full[recent_count % kRecent] = full;
                ++recent_count;
                if (!heard)
                    continue;
                const long long at = now_us();
                long long quiet = full;
                for (int i = 0; i < recent_count && i < kRecent; ++i) {
                    if (recent_sent[i] + recent_full[i] >= at && recent_full[i] > quiet)
                        quiet = recent_full[i];
                }
                wait_quiet(modbus_get_socket(context), quiet);
                if (try_once(context, baud, parity, unit, full, &heard, &sent) == 1) {
                    printf("%d %c %d\n", baud, parity, unit);
                    modbus_close(context);
                    modbus_free(context);
                    close(hold);
                    return 0;
                }
            }
        }
    }
    if (context) {
        readable_within(modbus_get_socket(context), listen_until - now_us());
        modbus_close(context);
        modbus_free(context);
    }
    close(hold);
    printf("nothing\n");
    return 0;
}
