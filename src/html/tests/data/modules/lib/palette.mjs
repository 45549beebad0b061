export const colour = 'rgb(255, 0, 255)';
