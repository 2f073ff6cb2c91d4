// The tests' FIX initiator (being written).
