# Turns the CSV output of Google Benchmark programs into the Markdown tables
# of the docs (bench/write-figures.sh runs it):
#
#   awk -v table=TABLE -f bench/figures.awk HOST_CSV QEMU_CSV
#
# Each file holds "== PROGRAM ==" lines, each followed by that program's
# CSV output with repetitions, of which the medians are taken. TABLE is
#   programs   one table per program: each benchmark's time on the host and
#              under qemu-arm, and its counters;
#   ratios     each operation against its baseline or floor, as measured in
#              the same program.
# A benchmark that stopped with an error ends the script with status 1.

function trimmed(text) {
    gsub(/"/, "", text)
    return text
}

# A time in seconds as "13.8 ns", "4.70 ms".
function time_text(seconds, scaled, unit) {
    if (seconds < 1e-6) { scaled = seconds * 1e9; unit = "ns" }
    else if (seconds < 1e-3) { scaled = seconds * 1e6; unit = "µs" }
    else if (seconds < 1) { scaled = seconds * 1e3; unit = "ms" }
    else { scaled = seconds; unit = "s" }
    return sprintf(scaled < 10 ? "%.2f %s" : scaled < 100 ? "%.1f %s" : "%.0f %s", scaled, unit)
}

function bytes_text(bytes) {
    if (bytes < 1024) return sprintf("%d B", bytes)
    if (bytes < 1048576) return sprintf("%.4g KiB", bytes / 1024)
    return sprintf("%.4g MiB", bytes / 1048576)
}

function ratio_text(ratio) {
    return sprintf(ratio < 10 ? "%.2fx" : "%.0fx", ratio)
}

function counter_text(name, value) {
    if (name == "x_floor") return ratio_text(value)
    if (name == "floor" || name == "time_per_record") return time_text(value)
    if (name ~ /^bytes_/) return bytes_text(value)
    return sprintf("%.4g", value)
}

FNR == 1 { platform = FILENAME == ARGV[1] ? "host" : "qemu" }

/^== / { program = $2; next }

/^name,/ {
    columns = split($0, header, ",")
    for (i = 1; i <= columns; i++) header[i] = trimmed(header[i])
    next
}

/^"/ {
    split($0, field, ",")
    name = trimmed(field[1])
    for (i = 1; i <= columns; i++) value[header[i]] = field[i]
    if (value["error_occurred"] == "true") {
        print "figures: " program " " name ": " trimmed(value["error_message"]) > "/dev/stderr"
        failed = 1
        exit 1
    }
    if (name !~ /_median$/) next
    sub(/_median$/, "", name)
    sub(/\/manual_time$/, "", name)
    key = program SUBSEP name
    if (!(key in known)) {
        known[key] = 1
        names[program, ++count[program]] = name
        if (!(program in program_seen)) { program_seen[program] = 1; programs[++program_count] = program }
    }
    unit = value["time_unit"]
    scale = unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1
    seconds[platform, key] = value["real_time"] * scale
    for (i = 11; i <= columns; i++) {
        counter = header[i]
        if (field[i] == "" || counter == "items_per_second") continue
        counters[platform, key, counter] = field[i] + 0
        if (!((program, counter) in counter_seen)) {
            counter_seen[program, counter] = 1
            counter_names[program, ++counter_count[program]] = counter
        }
    }
}

# "host / qemu-arm", or the one value where both are alike.
function both(host, qemu) {
    if (host == qemu || qemu == "") return host
    return host " / " qemu
}

function program_tables(    p, program, c, line, b, key) {
    for (p = 1; p <= program_count; p++) {
        program = programs[p]
        print ""
        print "`" program "`:"
        print ""
        line = "| benchmark | host | qemu-arm |"
        for (c = 1; c <= counter_count[program]; c++) line = line " " counter_names[program, c] " |"
        print line
        line = "|---|---|---|"
        for (c = 1; c <= counter_count[program]; c++) line = line "---|"
        print line
        for (b = 1; b <= count[program]; b++) {
            key = program SUBSEP names[program, b]
            line = "| `" names[program, b] "` | " time_text(seconds["host", key]) " | "
            line = line (("qemu", key) in seconds ? time_text(seconds["qemu", key]) : "") " |"
            for (c = 1; c <= counter_count[program]; c++)
                line = line " " counter_cell(key, counter_names[program, c]) " |"
            print line
        }
    }
}

function counter_cell(key, counter,    host, qemu) {
    host = ("host", key, counter) in counters ? counter_text(counter, counters["host", key, counter]) : ""
    qemu = ("qemu", key, counter) in counters ? counter_text(counter, counters["qemu", key, counter]) : ""
    return both(host, qemu)
}

# ratio_row(TEXT, PROGRAM, SLOWER, FASTER): how many times faster FASTER
# runs than SLOWER, on both platforms.
function ratio_row(text, program, slower, faster,    a, b) {
    a = program SUBSEP slower
    b = program SUBSEP faster
    if (!(("host", a) in seconds) || !(("host", b) in seconds)) return
    print "| " text " | " ratio_text(seconds["host", a] / seconds["host", b]) " faster | " \
        (("qemu", a) in seconds && ("qemu", b) in seconds ? \
         ratio_text(seconds["qemu", a] / seconds["qemu", b]) " faster" : "") " |"
}

function ratio_tables(    p, program, b, name, key, layout) {
    print "| benchmark | host | qemu-arm |"
    print "|---|---|---|"
    ratio_row("`ConvertTimeStamp` against `gmtime_r` + `snprintf`", "timestamp_bench", "BM_GmtimeSnprintfBaseline",
              "BM_ConvertTimeStamp")
    ratio_row("RecordData builder against one `snprintf`", "record_data_bench", "BM_SnprintfBaseline",
              "BM_FormatRecordData")
    for (p = 1; p <= program_count; p++) {
        program = programs[p]
        for (b = 1; b <= count[program]; b++) {
            name = names[program, b]
            key = program SUBSEP name
            if (("host", key, "allocs_per_record") in counters)
                print "| " "`" name "`: heap allocations per record | " counters["host", key, "allocs_per_record"] \
                    " | " counters["qemu", key, "allocs_per_record"] " |"
            if (("host", key, "x_floor") in counters)
                print "| `" name "` against its floor | " counter_text("x_floor", counters["host", key, "x_floor"]) \
                    " | " (("qemu", key, "x_floor") in counters ? \
                           counter_text("x_floor", counters["qemu", key, "x_floor"]) : "") " |"
            if (name ~ /^fw_setenv_50_batch\//) {
                layout = substr(name, length("fw_setenv_50_batch/") + 1)
                ratio_row("50 changes in one batch against 50 single `fw_setenv`, `" layout "`", program,
                          "fw_setenv_50_single/" layout, name)
            }
        }
    }
}

END {
    if (failed) exit 1
    if (table == "programs") program_tables()
    else if (table == "ratios") ratio_tables()
    else { print "figures: table must be programs or ratios" > "/dev/stderr"; exit 2 }
}
