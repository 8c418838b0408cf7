/* The least a C program does to read one variable with libmodbus: the
 * reference for a whole zarvo-ctl get-variable run. Prints the value; with a
 * count, reads and prints it that many times on the one open line (the
 * reference for zarvo-ctl reading operations from standard input), keeping
 * the frame gap before each read after the first. */
#include <errno.h>
#include <modbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int number(const char *text, long low, long high, long *value)
{
    char *end = NULL;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

/* The silence the protocol asks of every RTU master before its next request,
 * counted from the last byte received: 3.5 characters of start bit, 8 data
 * bits, a parity bit unless N and 1 stop bit, and a fixed 1.75 ms above 19200
 * baud; in nanoseconds, rounded up to the microsecond. */
static long long frame_gap_ns(long baud, char parity)
{
    if (baud > 19200)
        return 1750000;
    const long long bits = 7LL * (1 + 8 + (parity == 'N' ? 0 : 1) + 1);
    return (bits * 1000000 / 2 + baud - 1) / baud * 1000;
}

static void add_ns(struct timespec *time, long long ns)
{
    ns += time->tv_nsec;
    time->tv_sec += (time_t)(ns / 1000000000);
    time->tv_nsec = (long)(ns % 1000000000);
}

int main(int argc, char *argv[])
{
    long baud = 0, unit = 0, variable = 0, count = 1;
    if ((argc != 6 && argc != 7) || (argc == 7 && !number(argv[6], 1, 1000000, &count)) ||
        !number(argv[2], 1, 4000000, &baud) ||
        (argv[3][0] != 'N' && argv[3][0] != 'E' && argv[3][0] != 'O') || argv[3][1] != '\0' ||
        !number(argv[4], 1, 247, &unit) || !number(argv[5], 0, 32767, &variable)) {
        fprintf(stderr, "usage: %s DEVICE BAUD N|E|O UNIT VARIABLE [COUNT]\n", argv[0]);
        return 2;
    }

    modbus_t *context = modbus_new_rtu(argv[1], (int)baud, argv[3][0], 8, 1);
    if (context == NULL) {
        fprintf(stderr, "plain-get-variable: %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    uint16_t registers[2];
    int status = 1;
    if (modbus_set_slave(context, (int)unit) == -1 || modbus_connect(context) == -1) {
        fprintf(stderr, "plain-get-variable: cannot open %s: %s\n", argv[1],
                modbus_strerror(errno));
    } else {
        status = 0;
        const long long gap = frame_gap_ns(baud, argv[3][0]);
        struct timespec due;
        for (long i = 0; i < count && status == 0; ++i) {
            /* What is left of the gap since the last reply, as the protocol
             * asks of every master. */
            if (i > 0) {
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR)
                    ;
            }
            /* Two registers per variable, high word first. */
            const int got =
                modbus_read_registers(context, (int)(1000 + 2 * variable), 2, registers);
            const int error = errno;
            clock_gettime(CLOCK_MONOTONIC, &due);
            add_ns(&due, gap);
            if (got == 2) {
                printf("%ld\n", (long)(int32_t)((uint32_t)registers[0] << 16 | registers[1]));
            } else {
                fprintf(stderr, "plain-get-variable: reading variable %ld on %s: %s\n", variable,
                        argv[1], modbus_strerror(error));
                status = 1;
            }
        }
        modbus_close(context);
    }
    modbus_free(context);
    return status;
}
