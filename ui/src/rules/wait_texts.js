// The texts the running screen shows while a run measures, and their shuffled order.

export const WAIT_TEXTS = [
  "Qorm describes a memory system with a family of bandwidth-latency curves, one per read/write ratio, instead of the single peak-bandwidth number most benchmarks report.",
  "Each curve comes from hundreds of measurements. Qorm walks the load axis by changing the pause between memory requests, from almost idle to full saturation.",
  "Real memory systems saturate at roughly 70-90% of their theoretical peak bandwidth. This is lost due to multiple factors, including refresh, bus turnarounds and queueing delays.",
  "Memory latency is 85-130 ns on an idle system, but can climb past 600 ns once the memory subsystem saturates. A peak-bandwidth number never shows that.",
  "Writes are expensive: the same traffic intensity reaches noticeably lower bandwidth and higher load-to-use latency when part of it is writes rather than reads.",
  "Qorm measures load-to-use latency. This reflects the latency of a single read access to main memory.",
  "The knee of a bandwidth-latency curve is where the memory system runs out of headroom and queueing delays starts to dominate the access time.",
  "Qorm measures latency with pointer chasing: a dependent chain of random loads the CPU cannot overlap or prefetch, so every access pays the full round trip to memory.",
  "Bandwidth is read from the memory controller's own counters, not estimated with execution time. This provides a more accurate view of what is actually happening in the memory subsystem.",
  "A write miss usually reads the cache line first, so write-heavy ratios move more data across the bus than the application actually requested. This mechanism is called write-allocate.",
  "While a traffic generator loads every other core, a single core keeps measuring latency of its own accesses via pointer chasing. The combination of both produces one point of a curve.",
  "The Qorm benchmark was used to characterise Intel, AMD, IBM, Fujitsu, Amazon and NVIDIA servers, covering DDR4, DDR5, HBM2, HBM2E, CXL expanders and Intel Optane memory technologies.",
  "The same curves drive the Qorm simulator, letting ZSim, gem5 and OpenPiton Metro-MPI model DDR4, DDR5, Optane, HBM2/HBM2E and CXL memory expanders.",
  "Qorm application profiling places a running application as multiple points in the bandwidth-latency space of the machine it runs on.",
  "Without huge pages, page-walk time leaks into the latency measurement. Qorm measures the TLB hit latency up front and compensates for it.",
  "Load ratio is the percentage of reads in the generated traffic: 100% is read-only, 50% is a balanced read/write mix and 0% corresponds to write-only traffic.",
  "Peak bandwidth almost always shows up in read-only traffic. Adding writes lowers bandwidth and raises load-to-use latency at the same time.",
  "The Qorm benchmark covers x86, ARM, Power and RISC-V CPUs, plus NVIDIA's PTX for GPUs.",
  "Because every system is measured the same way, curves from different machines are directly comparable and can be used as a memory performance comparison.",
  "The Qorm Score (0-100) condenses a whole family of curves into one number: how much of the theoretical bandwidth the system reaches, and how flat it keeps latency getting there.",
  "Qorm benchmark runs on Linux, macOS and Windows (Alpha).",
  "Memory channels are a key component of your system. The more channels you have, the more data you can transfer in parallel. This translates into higher bandwidth and lower latency.",
  "Qorm can also pin the memory accesses to a specific NUMA domain (Try CLI tool --bind option). This is useful to measure bandwidth-latency curves for socket-to-socket communication or through different NUMA domains",
  "Qorm default measurer is linux perf for Linux, and IOReport for MacOS. Other tools such as likwid, vtune or Intel PCM can also be used to measure bandwidth-latency curves.",
  "While Qorm measures load-to-use latency, Qorm CLI tool can also measure the latency of the traffic generators by using the flag --inst-lat. This feature is only supported in Linux as of now.",
  "If you want to dive deeper into your memory system, you can use the Qorm CLI tool. It provides more options to configure the benchmark and measure additional metrics.",
  "Qorm CLI can be used to measure additional metrics of your CPU and memory system. With the flag --add-counters you can add custom performance counters to your bandwidth measurements.",
  "The size of the array being traversed by the traffic generators must be at least four times bigger than the size of the last level cache. This ensures accesses are targeting main memory.",
  "The full Qorm 2.0 suite runs 7,500 measurements in about 5 hours. The older Qorm 1.0 took roughly 2.5 weeks for the same job. This enables quick measurements of system performance while keeping the awarded Qorm methodology.",
  "Qorm 2.0 replaced a pile of per-CPU scripts with one portable program: compile it once, then just run it anywhere.",
  "Qorm 2.0 figures out your hardware on its own: the CPU type, core layout, memory type, and which measuring tool to use.",
  "The --dry-run flag checks what Qorm detected about your system without actually stressing memory.",
  "Qorm 1.0 needed a separate manual step to measure a memory-lookup delay. Qorm 2.0 now does it automatically, every run.",
  "Qorm 2.0 checks your permissions before it starts, so access problems are reported clearly instead of failing halfway through.",
  "Even a 'write-only' test causes some real reads behind the scenes because of write-allocate. Qorm 2.0's plotter automatically corrects curves for this.",
  "The Qorm simulator skips simulating entire memory chips. It looks up latency on a curve measured from real hardware instead.",
  "Using real measured curves instead of a memory simulator got within 1.3-3% of real hardware in tests with ZSim and gem5.",
  "Qorm can even simulate hardware you don't own yet, as long as someone, like a manufacturer, supplies its measured curve. This enables the prediction of the performance improvament an aplication will get by improving memory system.",
  "The reason why the curve bends the way it does, like a sea wave, it is an open question. Multiple queuing effects can contribute to it.",
  "Qorm knows when a measurement has settled down and moves on, instead of always waiting a fixed amount of time.",
];

// A Fisher-Yates shuffle of the positions 0..count-1: from the last position down to the second,
// swap with a uniformly chosen position at or below it. `random` returns a number in [0, 1).
export function shuffledOrder(count, random = Math.random) {
  const order = Array.from({ length: count }, (_, i) => i);
  for (let i = count - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}
