-- OpenCode's message and part tables, with times relative to now.
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);
CREATE TEMP VIEW clock AS SELECT CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) AS now_ms;

INSERT INTO message VALUES
  ('msg_a1', 'ses_a', (SELECT now_ms - 7 * 86400000 FROM clock), '{"role":"user","time":{"created":0}}'),
  ('msg_a2', 'ses_a', (SELECT now_ms - 7 * 86400000 FROM clock), '{"role":"assistant","modelID":"claude-sonnet-4-5","providerID":"anthropic"}'),
  ('msg_b1', 'ses_b', (SELECT now_ms - 1 * 86400000 FROM clock), '{"role":"assistant","modelID":"","providerID":"openrouter"}'),
  ('msg_c1', 'ses_c', (SELECT now_ms - 600000 FROM clock), '{"role":"assistant","modelID":"gpt-5"}');

INSERT INTO part VALUES
  ('prt_001', 'msg_a1', 'ses_a', (SELECT now_ms - 7 * 86400000 FROM clock), '{"type":"text","text":"Write the release notes."}'),
  ('prt_002', 'msg_a2', 'ses_a', (SELECT now_ms - 7 * 86400000 + 9000 FROM clock), '{"type":"step-start"}'),
  ('prt_003', 'msg_a2', 'ses_a', (SELECT now_ms - 7 * 86400000 + 21000 FROM clock), '{"type":"step-finish","tokens":{"input":3200,"output":880,"reasoning":0,"cache":{"read":12000,"write":2400}}}'),
  ('prt_004', 'msg_b1', 'ses_b', (SELECT now_ms - 1 * 86400000 FROM clock), '{"type":"step-finish","tokens":{"total":9100,"input":6000,"output":1100,"reasoning":2000,"cache":{"read":0,"write":0}}}'),
  ('prt_005', 'msg_c1', 'ses_c', (SELECT now_ms - 600000 FROM clock), '{"type":"step-finish","tokens":{"input":1500,"output":420,"reasoning":300,"cache":{"read":8800,"write":0}}}');
