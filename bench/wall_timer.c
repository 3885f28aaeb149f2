/*
 * wall_timer.c - the wall time of one program run, start to exit, with as
 * little of the timer's own cost inside it as a spawn and a wait: the
 * program's output goes straight to this process's standard output, and the
 * time follows it on a line of its own.
 *
 *   wall_timer PROGRAM [ARG...]      prints "WALL <seconds>" last
 */
#define _POSIX_C_SOURCE 200809L
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

int main(int argc, char **argv) {
    struct timespec start;
    struct timespec end;
    pid_t child;
    int status = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    fflush(stdout);
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawnp(&child, argv[1], NULL, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("WALL %.9f\n", (double)(end.tv_sec - start.tv_sec) +
                              (double)(end.tv_nsec - start.tv_nsec) / 1e9);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
