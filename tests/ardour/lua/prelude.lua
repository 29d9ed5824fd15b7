-- Helpers kept in the hook's Lua state (globals), used by the harness commands.
-- Never keep a Route or Processor in a global: that would keep removed ones alive.
QA = {}
-- parameter labels move_param leaves alone (set by the harness)
QA.skip_params = {}

function QA.tracks ()
	local t = {}
	local routes = Session:get_routes ()
	for r in routes:iter () do
		if not r:to_track ():isnil () then
			table.insert (t, r)
		end
	end
	table.sort (t, function (a, b) return a:presentation_info_ptr ():order () < b:presentation_info_ptr ():order () end)
	return t
end

function QA.track (i)
	return QA.tracks ()[i]
end

-- "name:plugin,plugin|name:plugin" in mixer order
function QA.describe ()
	local out = {}
	for _, r in ipairs (QA.tracks ()) do
		local names = {}
		local i = 0
		while true do
			local p = r:nth_plugin (i)
			if p:isnil () then break end
			table.insert (names, p:display_name ())
			i = i + 1
		end
		table.insert (out, r:name () .. "/" .. r:n_inputs ():n_audio () .. ":" .. table.concat (names, ","))
	end
	return table.concat (out, "|")
end

function QA.find_plugin (r, name)
	local i = 0
	while true do
		local p = r:nth_plugin (i)
		if p:isnil () then return nil, i end
		if p:display_name () == name then return p, i end
		i = i + 1
	end
end

function QA.add_plugin (ti, name, pos)
	local r = QA.track (ti)
	local ptype = ARDOUR.PluginType.VST3
	if name:find ("^ACE ") or name:find ("^LSP ") then ptype = ARDOUR.PluginType.LV2 end
	local p = ARDOUR.LuaAPI.new_plugin (Session, name, ptype, "")
	assert (not p:isnil (), "no plug-in " .. name)
	r:add_processor_by_index (p, pos, nil, true)
	return QA.describe ()
end

function QA.remove_plugin (ti, name)
	local r = QA.track (ti)
	local p = QA.find_plugin (r, name)
	assert (p, "no " .. name .. " on " .. r:name ())
	r:remove_processor (p, nil, true)
	p = nil
	collectgarbage ()
	return QA.describe ()
end

-- Set a random input parameter of the named plug-in on track ti.
function QA.move_param (ti, name, seed)
	local r = QA.track (ti)
	local p = QA.find_plugin (r, name)
	if not p then return "none" end
	local plug = p:to_insert ():plugin (0)
	local inputs = {}
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_input (j) and not QA.skip_params[plug:parameter_label (j)] then table.insert (inputs, j) end
	end
	if #inputs == 0 then return "noparam" end
	local k = inputs[(seed % #inputs) + 1]
	local _, t = plug:get_parameter_descriptor (k, ARDOUR.ParameterDescriptor ())
	local d = t[2]
	local v = d.lower + (d.upper - d.lower) * ((seed * 7919) % 1000) / 1000
	if d.toggled or d.integer_step then v = math.floor (v + 0.5) end
	ARDOUR.LuaAPI.set_processor_param (p, k, v)
	return plug:parameter_label (k) .. "=" .. v
end

-- Switch the named plug-in's bypass as Ardour's own bypass does: through the plug-in's designated
-- Bypass parameter when it has one (the processor stays active), else by deactivating it.
function QA.bypass (ti, name)
	local r = QA.track (ti)
	local p = QA.find_plugin (r, name)
	if not p then return "none" end
	local pi = p:to_insert ()
	local was = pi:enabled ()
	pi:enable (not was)
	local plug = pi:plugin (0)
	local by = ""
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (j) == "Bypass" then
			local okv, v = pcall (function () return ARDOUR.LuaAPI.get_processor_param (p, j, true) end)
			by = string.format (" Bypass=%s", okv and tostring (v) or "?")
		end
	end
	local ok, latency = pcall (function () return p:signal_latency () end)
	return string.format ("enabled %s -> %s active=%s%s latency=%s", tostring (was), tostring (pi:enabled ()),
		tostring (p:active ()), by, ok and tostring (latency) or "?")
end

function QA.add_track (stereo, name)
	local tl = Session:new_audio_track (stereo and 2 or 1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	return QA.describe ()
end

function QA.remove_track (ti)
	local r = QA.track (ti)
	local rl = ARDOUR.RouteListPtr ()
	rl:push_back (r)
	Session:remove_routes (rl)
	r = nil
	rl = nil
	collectgarbage ()
	return QA.describe ()
end

function QA.loop_play ()
	if not Session:locations ():auto_loop_location () then
		Editor:set_loop_range (Temporal.timepos_t (0), Temporal.timepos_t (Session:nominal_sample_rate () * 11), "set loop range")
	end
	Session:request_play_loop (true, true)
	return "ok"
end

function QA.status ()
	return string.format ("rolling=%s loop=%s pos=%d", tostring (Session:transport_rolling ()),
		tostring (Session:get_play_loop ()), Session:transport_sample ())
end

return "prelude ok"
