-- GUI-thread command runner for the QA harness (installed as an EditorHook).
-- Every 100 ms: writes a heartbeat, and if $QA_RUN_DIR/cmd exists, runs it as
-- Lua and writes the outcome to $QA_RUN_DIR/res-<seq>. The first line of cmd
-- is "-- seq <n>". Because it runs on Ardour's GUI thread, a command that gets
-- no answer means the GUI thread is stuck.
local dir = os.getenv ("QA_RUN_DIR") or "/tmp/qa-run"
local ticks = 0

local function write_file (path, text)
	local f = io.open (path .. ".tmp", "w")
	if not f then return end
	f:write (text)
	f:close ()
	os.rename (path .. ".tmp", path)
end

return function (signal, ref, ...)
	if signal ~= LuaSignal.LuaTimerDS then return end
	ticks = ticks + 1
	if ticks % 5 == 0 then
		write_file (dir .. "/hb", string.format ("%d %d\n", os.time (), ticks))
	end
	local f = io.open (dir .. "/cmd", "r")
	if not f then return end
	local body = f:read ("a")
	f:close ()
	os.remove (dir .. "/cmd")
	local seq = body:match ("^%-%- seq (%d+)") or "0"
	local chunk, err = load (body, "cmd" .. seq)
	local out
	if not chunk then
		out = "ERR " .. tostring (err)
	else
		local ok, rv = pcall (chunk)
		if ok then
			out = "OK " .. tostring (rv == nil and "" or rv)
		else
			out = "ERR " .. tostring (rv)
		end
	end
	write_file (dir .. "/res-" .. seq, out .. "\n")
end
