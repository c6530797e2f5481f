// Placeholder until the first entry point lands; delete it then.
