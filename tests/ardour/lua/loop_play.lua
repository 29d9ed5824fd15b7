-- Loop over the first 11 s of the session and roll.
if not Session:locations ():auto_loop_location () then
	Editor:set_loop_range (Temporal.timepos_t (0), Temporal.timepos_t (Session:nominal_sample_rate () * 11), "set loop range")
end
Session:request_play_loop (true, true)
return tostring (Session:locations ():auto_loop_location () ~= nil)
