-- wrk script of tests/soak/run: each connection waits SOAK_DELAY_MS after an answer before it
-- asks again, so the poller is a fixed, modest load (connections x 1000 / delay requests a
-- second at most), as a few open pages polling the State would be, not a flood.
local pause = tonumber(os.getenv("SOAK_DELAY_MS") or "20")

function delay()
  return pause
end
