// Polls `probe` (a function or an async one) every 50 ms until it gives a truthy value or
// `patienceMs` pass; gives the last value. For things that happen in another process, such as
// a program starting.
export async function waitFor(probe, patienceMs = 10000) {
  const deadline = Date.now() + patienceMs;
  for (;;) {
    const value = await probe();
    if (value || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
