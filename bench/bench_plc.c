/* The PLC handshake as a PLC sees it: the time from a trigger's write to its
 * verdict readable in the result block, with the PLC written in C on
 * libmodbus (an implementation apart from the station's), against zthost
 * with one 1280x960 GRAY8 virtual camera in software-trigger mode and the
 * sample algorithm.
 *
 *   bench_plc [parts per rate [rate...]]      default: 2000 parts at 50, 100, 200/s
 *
 * For each rate the PLC triggers parts on a fixed schedule (whatever the
 * answers do), with the part id in the same write, and polls the result
 * block (one request, 8 registers) every PollUs between triggers; a new
 * sequence is an answer. An answer is torn when its id is not the next one
 * sent, its verdict not OK or NG, or its defect count not what its verdict
 * says (the sample algorithm here calls an image with any defect NG); lost
 * when it never comes. Prints p50, p99 and max per rate; writes only below
 * /tmp/bench_plc-XXXXXX, removed at the end. */
#define _GNU_SOURCE
#include <modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum {
    Unit = 255,
    Block = 32,        /* block 0 in both tables */
    ResultAt = Block + 2,
    ResultCount = 8,
    PollUs = 200,
    WarmUpParts = 100,
};

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleepUntilMs(double when)
{
    for (;;) {
        const double left = when - nowMs();
        if (left <= 0)
            return;
        struct timespec t = {0, (long)((left > 0.2 ? 0.2 : left) * 1e6)};
        nanosleep(&t, NULL);
    }
}

static int writeFile(const char* dir, const char* name, const char* text)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "w");
    if (!f)
        return -1;
    const int ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok ? 0 : -1;
}

static int freePort(void)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0 || getsockname(s, (struct sockaddr*)&a, &len) != 0)
        return -1;
    close(s);
    return ntohs(a.sin_port);
}

static int compareDoubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

struct Run
{
    double rate;
    int parts;
    double p50, p99, max;
    int answered, torn, lost;
};

/* Reads the result block; returns 0 and fills words, or -1. */
static int readResult(modbus_t* plc, uint16_t* words)
{
    return modbus_read_input_registers(plc, ResultAt, ResultCount, words) == ResultCount ? 0 : -1;
}

static int runRate(modbus_t* plc, double rate, int parts, uint32_t firstId, struct Run* run)
{
    double* sent = calloc((size_t)parts, sizeof *sent);
    double* latency = calloc((size_t)parts, sizeof *latency);
    uint16_t r[ResultCount];
    if (!sent || !latency || readResult(plc, r) != 0)
        return -1;
    uint16_t sequence = r[0];
    int triggered = 0;
    int next = 0; /* the answer expected next */
    memset(run, 0, sizeof *run);
    run->rate = rate;
    run->parts = parts;
    const double start = nowMs() + 10;
    double lastAnswer = start;
    while (next < parts) {
        const double now = nowMs();
        if (triggered < parts && now >= start + triggered * 1000.0 / rate) {
            const uint32_t id = firstId + (uint32_t)triggered;
            const uint16_t write[3] = {1, (uint16_t)(id >> 16), (uint16_t)(id & 0xffff)};
            sent[triggered] = nowMs();
            if (modbus_write_registers(plc, Block, 3, write) != 3) {
                fprintf(stderr, "bench_plc: trigger: %s\n", modbus_strerror(errno));
                return -1;
            }
            ++triggered;
            continue;
        }
        if (readResult(plc, r) != 0) {
            fprintf(stderr, "bench_plc: read: %s\n", modbus_strerror(errno));
            return -1;
        }
        if (r[0] != sequence) {
            const double at = nowMs();
            sequence = r[0];
            const uint32_t id = (uint32_t)r[2] << 16 | r[3];
            const int verdict = r[4], defects = r[5];
            const int index = (int)(id - firstId);
            const int consistent = (verdict == 1 && defects == 0) || (verdict == 2 && defects > 0);
            if (index != next || !consistent) {
                ++run->torn;
                if (index < next || index >= triggered)
                    continue;
            }
            latency[run->answered++] = at - sent[index];
            next = index + 1;
            lastAnswer = at;
            continue;
        }
        /* nothing came for a second after the last part: the rest are lost */
        if (triggered == parts && now - lastAnswer > 1000 && now - sent[parts - 1] > 1000)
            break;
        sleepUntilMs(now + PollUs / 1000.0);
    }
    run->lost = parts - run->answered;
    qsort(latency, (size_t)run->answered, sizeof *latency, compareDoubles);
    if (run->answered > 0) {
        run->p50 = latency[run->answered / 2];
        run->p99 = latency[(int)(run->answered * 0.99)];
        run->max = latency[run->answered - 1];
    }
    free(sent);
    free(latency);
    return 0;
}

int main(int argc, char** argv)
{
    int parts = argc > 1 ? atoi(argv[1]) : 2000;
    double rates[8] = {50, 100, 200};
    int rateCount = 3;
    if (argc > 2) {
        rateCount = 0;
        for (int i = 2; i < argc && rateCount < 8; ++i)
            rates[rateCount++] = atof(argv[i]);
    }
    if (parts < 1) {
        fprintf(stderr, "usage: bench_plc [parts per rate [rate...]]\n");
        return 2;
    }

    char dir[] = "/tmp/bench_plc-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("bench_plc: mkdtemp");
        return 1;
    }
    char config[600];
    snprintf(config, sizeof config, "%s/config", dir);
    mkdir(config, 0700);
    if (writeFile(config, "camera.json",
                  "{\"devices\": {\"cam\": {\"id\": 1, \"type\": 100, \"width\": 1280, \"height\": 960, "
                  "\"format\": \"GRAY8\", \"camera_file\": \"config/vcam.json\"}}}\n")
            != 0
        || writeFile(config, "vcam.json", "{\"fps\": 1000, \"trigger\": \"software\", \"defect_rate\": 0.5, \"seed\": 1}\n")
               != 0
        || writeFile(config, "algorithm.json",
                     "{\"dark_threshold\": 40, \"bright_threshold\": 40, \"min_area\": 4, \"background_kernel\": 51, "
                     "\"max_defects\": 0}\n")
               != 0) {
        perror("bench_plc: writing the configuration");
        return 1;
    }

    const int port = freePort();
    char url[64];
    snprintf(url, sizeof url, "modbus://127.0.0.1:%d", port);
    char* hostArgs[] = {(char*)ZTHOST_PROGRAM, "--workdir", dir, "--results", "/dev/null", "--plc", url,
                        "--plc-deadline-ms", "2000", NULL};
    setenv("LD_LIBRARY_PATH", ZT_BENCH_LIBRARY_PATH, 1);
    pid_t host = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&host, ZTHOST_PROGRAM, &quiet, NULL, hostArgs, environ) != 0) {
        perror("bench_plc: starting zthost");
        return 1;
    }

    modbus_t* plc = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(plc, Unit);
    modbus_set_response_timeout(plc, 2, 0);
    int status = 1;
    const double giveUp = nowMs() + 30000;
    while (modbus_connect(plc) != 0 && nowMs() < giveUp)
        sleepUntilMs(nowMs() + 50);
    uint16_t station = 0;
    while (nowMs() < giveUp && !(modbus_read_input_registers(plc, 1, 1, &station) == 1 && (station & 1)))
        sleepUntilMs(nowMs() + 50);
    if (!(station & 1)) {
        fprintf(stderr, "bench_plc: the station never said ready on %s\n", url);
        goto end;
    }

    printf("bench_plc: trigger written -> verdict readable, 1280x960 GRAY8 virtual camera, sample algorithm, "
           "poll every %d us\n",
           PollUs);
    printf("%8s %7s %9s %9s %9s %6s %6s\n", "parts/s", "parts", "p50 ms", "p99 ms", "max ms", "torn", "lost");
    struct Run warm;
    if (runRate(plc, 50, WarmUpParts, 1, &warm) != 0)
        goto end;
    uint32_t id = 1000;
    status = 0;
    for (int i = 0; i < rateCount; ++i) {
        struct Run run;
        if (runRate(plc, rates[i], parts, id, &run) != 0) {
            status = 1;
            break;
        }
        id += (uint32_t)parts;
        printf("%8.0f %7d %9.2f %9.2f %9.2f %6d %6d\n", run.rate, run.parts, run.p50, run.p99, run.max, run.torn,
               run.lost);
        fflush(stdout);
        if (run.torn || run.lost)
            status = 3;
    }

end:
    modbus_close(plc);
    modbus_free(plc);
    kill(host, SIGTERM);
    waitpid(host, NULL, 0);
    char command[700];
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0)
        fprintf(stderr, "bench_plc: could not remove %s\n", dir);
    return status;
}
