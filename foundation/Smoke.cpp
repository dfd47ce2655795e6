// Returns the constant 1 whenever it is called, without side effects.
int QuorvelSmoke() { return 1; }
