# Writes a fictional year of Claude Code replies before the two weeks the
# sample files cover, so the demo's 365-day heatmap looks like real use:
# busy weekdays, quiet weekends, a holiday, usage that grows over the year.
# Deterministic: the same date always gets the same replies.
# Usage: awk -v today=$(date +%s) -f demo-history.awk > history.jsonl
function rand01() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 }
BEGIN {
  split("claude-sonnet-4-5 claude-sonnet-4-5 claude-opus-4-1 claude-haiku-4-5", models, " ")
  for (n = 364; n >= 14; n--) {
    t = today - n * 86400
    day = strftime("%Y-%m-%d", t, 1)
    dow = strftime("%u", t, 1) + 0
    seed = n * 7919 + 17
    busy = 0.35 + 0.65 * (364 - n) / 350
    if (n >= 200 && n < 214) continue                  # two weeks of holiday
    if (dow >= 6 && rand01() < 0.8) continue           # most weekends off
    if (dow < 6 && rand01() < 0.08) continue           # and the odd weekday
    replies = 1 + int(rand01() * 8 * busy)
    if (rand01() < 0.06) replies += 10                 # a long agent run
    for (r = 0; r < replies; r++) {
      hour = 8 + int(rand01() * 10)
      input = 200 + int(rand01() * 6000 * busy)
      cached = int(rand01() * 90000 * busy)
      created = int(rand01() * 12000)
      output = 80 + int(rand01() * 3000)
      model = models[1 + int(rand01() * 4)]
      printf "{\"type\":\"assistant\",\"timestamp\":\"%sT%02d:%02d:%02d.000Z\",\"requestId\":\"req_h%03d%02d\",", \
        day, hour, int(rand01() * 60), int(rand01() * 60), n, r
      printf "\"message\":{\"id\":\"msg_h%03d%02d\",\"model\":\"%s\",\"role\":\"assistant\",\"content\":[],", n, r, model
      printf "\"usage\":{\"input_tokens\":%d,\"cache_creation_input_tokens\":%d,\"cache_read_input_tokens\":%d,\"output_tokens\":%d}}}\n", \
        input, created, cached, output
    }
  }
}
