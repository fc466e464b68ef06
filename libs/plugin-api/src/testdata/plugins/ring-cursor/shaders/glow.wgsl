fn glow(d: f32) -> f32 { return exp(-d * d); }
