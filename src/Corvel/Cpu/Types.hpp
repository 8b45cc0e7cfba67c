// The CPU records of the monitoring data: one CPU line of the kernel's CPU time statistics, and
// the data of the CPU load collector's report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/THH/Record.hpp"

namespace corvel {

// One CPU line of /proc/stat: its label and its ten counters in the kernel's column order.
#define CORVEL_CPU_STAT_FIELDS(F, X)                          \
  F(X, Name, (simpleField<std::string>("name")), std::string) \
  F(X, User, (simpleField<int64_t>("user")), int64_t)         \
  F(X, Nice, (simpleField<int64_t>("nice")), int64_t)         \
  F(X, System, (simpleField<int64_t>("system")), int64_t)     \
  F(X, Idle, (simpleField<int64_t>("idle")), int64_t)         \
  F(X, Iowait, (simpleField<int64_t>("iowait")), int64_t)     \
  F(X, Irq, (simpleField<int64_t>("irq")), int64_t)           \
  F(X, Softirq, (simpleField<int64_t>("softirq")), int64_t)   \
  F(X, Steal, (simpleField<int64_t>("steal")), int64_t)       \
  F(X, Guest, (simpleField<int64_t>("guest")), int64_t)       \
  F(X, GuestNice, (simpleField<int64_t>("guest_nice")), int64_t)
CORVEL_DECLARE_RECORD(CPUstat, cs, CORVEL_CPU_STAT_FIELDS)

// The data of a "cpu-avg-load" report. The number of CPUs and the length of the load list are
// never compared: the collector reports what it measured.
#define CORVEL_CPU_AVG_LOAD_FIELDS(F, X)                                          \
  F(X, CpuNumber, (simpleField<int64_t>("cpu_number")), int64_t)                  \
  F(X, Cpus, (simpleField<std::vector<double>>("cpus")), std::vector<double>)     \
  F(X, CpuTotal, (simpleField<double>("cpu_total")), double)
CORVEL_DECLARE_RECORD(CPUavgload, cav, CORVEL_CPU_AVG_LOAD_FIELDS)

}  // namespace corvel
