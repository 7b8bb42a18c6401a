// The line writer's cases, compiled once per instruction set inside the
// namespace that holds that set's `vec` and line_writer.inl (see
// distance_line_writer_test.cpp).

// The bits that row k of a run should hold. Every eighth is a signalling
// NaN with a payload, so that a copy through anything but a plain move
// would show; the others differ in every lane of a line.
inline std::uint64_t run_bits(std::ptrdiff_t k)
{
    const auto u = static_cast<std::uint64_t>(k);
    return k % 8 == 5 ? 0x7ff0000000000100u + u : 0x4000000000000000u + u * 0x0001000100010001u;
}

inline double from_bits(std::uint64_t bits)
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline constexpr std::uint64_t untouched_bits = 0xfff4deadbeef0000u;

// Every phase of the run's first row within its line, every run length up
// to five lines and a few rows, and every size of the first group, with
// streaming stores and without. The groups after the first are whole
// lines but the last, as the kernels push them; lanes past a group's rows
// hold junk, which must never land. Returns the first case that went
// wrong, or an empty string.
inline std::string check_line_writer_runs()
{
    constexpr std::ptrdiff_t w = vec::width;
    constexpr std::ptrdiff_t t = line_doubles;
    constexpr std::ptrdiff_t chunks = t / w;
    constexpr std::ptrdiff_t lead = 2 * t;  // untouched lines before the run
    constexpr std::ptrdiff_t max_length = 5 * t + 3;
    constexpr std::ptrdiff_t size = lead + t + max_length + 2 * t;
    alignas(64) double buffer[size];
    for (const bool streaming : {false, true})
        for (std::ptrdiff_t phase = 0; phase < t; ++phase)
            for (std::ptrdiff_t length = 0; length <= max_length; ++length)
                for (std::ptrdiff_t first_group = 1; first_group <= t; ++first_group) {
                    for (double& x : buffer) x = from_bits(untouched_bits);
                    double* first = buffer + lead + phase;
                    line_writer writer;
                    writer.start(first, length, streaming);
                    for (std::ptrdiff_t done = 0; done < length;) {
                        const std::ptrdiff_t want = done == 0 ? first_group : t;
                        const std::ptrdiff_t left = length - done;
                        const std::ptrdiff_t rows = want < left ? want : left;
                        double lanes[t];
                        for (std::ptrdiff_t r = 0; r < t; ++r)
                            lanes[r] = from_bits(r < rows ? run_bits(done + r) : untouched_bits - 1);
                        vec group[chunks];
                        for (std::ptrdiff_t q = 0; q < chunks; ++q) group[q] = load(lanes + q * w);
                        writer.push(group, rows);
                        done += rows;
                    }
                    writer.finish();
                    if (streaming) stream_fence();
                    for (std::ptrdiff_t k = 0; k < size; ++k) {
                        const std::ptrdiff_t row = k - lead - phase;
                        const std::uint64_t want =
                            row >= 0 && row < length ? run_bits(row) : untouched_bits;
                        std::uint64_t got;
                        std::memcpy(&got, buffer + k, sizeof got);
                        if (got != want)
                            return std::string(streaming ? "streaming" : "cached") +
                                   " phase=" + std::to_string(phase) +
                                   " length=" + std::to_string(length) +
                                   " first_group=" + std::to_string(first_group) +
                                   ": element " + std::to_string(k - lead) +
                                   " from the start of the run's first line is wrong";
                    }
                }
    return {};
}
