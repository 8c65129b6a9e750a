// Times whole commands on the board, interleaved, so that drift of the
// emulator's speed falls on every command alike:
//
//   command_timer RUNS LABEL PROGRAM [ARG]... [-- LABEL PROGRAM [ARG]...]...
//
// Each command runs once untimed, then RUNS times, one run of every command
// per round, the first command of a round moving one place each round.
// A run is fork, execv and waitpid, timed with CLOCK_MONOTONIC; standard
// output goes to /dev/null. An argument spelled "{0/1}" is 0 and 1 by
// turns, from one run to the next whichever command it is, so that a
// command that sets a value changes it on every run (a change that
// changes nothing writes nothing). Prints one line per command, "LABEL MEDIAN MIN
// MAX" in milliseconds. Exit status 1 (after naming it) when a run fails,
// 2 on bad usage.
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_commands = 16, max_runs = 1000 };

struct Command {
    const char* label;
    char** argv;
    double ms[max_runs];
};

static struct Command commands[max_commands];
static int command_count;

static const char alternating[] = "{0/1}";
static char alternate_value[2] = "0";

static double now_ms(void)
{
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

// One run of command; its time in milliseconds, or -1 when it failed.
static double run(const struct Command* command)
{
    alternate_value[0] = alternate_value[0] == '0' ? '1' : '0';
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(command->argv[0], command->argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    const double elapsed = now_ms() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

static int by_value(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static int usage(void)
{
    fprintf(stderr, "usage: command_timer RUNS LABEL PROGRAM [ARG]... [-- LABEL PROGRAM [ARG]...]...\n");
    return 2;
}

int main(int argc, char* argv[])
{
    if (argc < 4)
        return usage();
    const int runs = atoi(argv[1]);
    if (runs < 1 || runs > max_runs)
        return usage();
    for (int i = 2; i < argc;) {
        if (command_count == max_commands || i + 1 >= argc)
            return usage();
        struct Command* command = &commands[command_count++];
        command->label = argv[i];
        command->argv = &argv[i + 1];
        int end = i + 1;
        for (; end < argc && strcmp(argv[end], "--") != 0; ++end)
            if (strcmp(argv[end], alternating) == 0)
                argv[end] = alternate_value;
        argv[end] = NULL;
        i = end + 1;
    }
    for (int c = 0; c < command_count; ++c)
        if (run(&commands[c]) < 0) {
            fprintf(stderr, "command_timer: %s failed\n", commands[c].label);
            return 1;
        }
    for (int round = 0; round < runs; ++round)
        for (int k = 0; k < command_count; ++k) {
            struct Command* command = &commands[(round + k) % command_count];
            command->ms[round] = run(command);
            if (command->ms[round] < 0) {
                fprintf(stderr, "command_timer: %s failed in round %d\n", command->label, round + 1);
                return 1;
            }
        }
    for (int c = 0; c < command_count; ++c) {
        double* ms = commands[c].ms;
        qsort(ms, (size_t)runs, sizeof *ms, by_value);
        const double median = runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
        printf("%s %.2f %.2f %.2f\n", commands[c].label, median, ms[0], ms[runs - 1]);
    }
    return 0;
}
