// Stand-ins for what jsdom lacks; filled in as the kit needs them.
export {};
