/* Uses every function of the library from C: the header compiles as C11 and the shared library
 * links without C++ on the caller's side. Exits 0 when every check holds. */
#include "zelvor_dsp/zelvor_dsp.h"

#include <math.h>
#include <stdio.h>

static int failures = 0;

static void check(int condition, const char* what)
{
    /* Counts the failure rather than stopping, so one run lists each broken check and main turns
       the count into its exit code. */
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    check(zelvor_dsp_create(0, 48000.0) == NULL, "no engine without channels");
    zelvor_dsp_engine* engine = zelvor_dsp_create(2, 48000.0);
    check(engine != NULL, "engine at 48000 Hz stereo");

    float block[8] = {0.5f, -0.8f, 0.25f, 0.1f, -0.5f, 0.2f, 0.0f, 0.3f};
    zelvor_dsp_process(engine, block, 4, 2);
    check(block[1] == -0.8f, "a new engine passes samples unchanged");
    /* Channel 1 holds the odd indices, -0.8, 0.1, 0.2 and 0.3; the peak is the largest magnitude,
       so the negative sample counts as 0.8. */
    check(zelvor_dsp_get_peak_level(engine, 1) == 0.8f, "peak of channel 1");

    zelvor_dsp_load_peq(engine, "[{\"type\":\"peaking\",\"freq\":1000,\"q\":1,\"gain\":6}]");
    const float frequency = 1000.0f;
    float response = 0.0f;
    check(zelvor_dsp_compute_frequency_response(
              "[{\"type\":\"peaking\",\"freq\":1000,\"q\":1,\"gain\":6}]",
              &frequency,
              1,
              &response,
              48000.0f),
          "response of a band list");
    /* A peaking filter reaches its full gain at its centre frequency, so a band of 6 at 1000 Hz
       must read 6 dB there. */
    check(fabsf(response - 6.0f) < 0.01f, "peaking band at its centre");
    const float taps[2] = {1.0f, 0.0f};
    /* From here on the calls are only linked and run; no output is compared. */
    zelvor_dsp_load_fir(engine, taps, 2, 0);
    zelvor_dsp_set_gain(engine, -6.0f);
    zelvor_dsp_set_delay(engine, 4);
    zelvor_dsp_set_enabled(engine, false);
    zelvor_dsp_reset(engine);
    zelvor_dsp_destroy(engine);
    zelvor_dsp_destroy(NULL);
    return failures == 0 ? 0 : 1;
}
